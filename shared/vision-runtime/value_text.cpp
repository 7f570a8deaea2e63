/*
 * Writes HALCON values to a stream in two ways: the write_value overloads put out raw serialized
 * bytes through write_item_bytes, the write_host_value overloads readable text. No length or
 * separator is added to the raw bytes.
 */
#include "value_text.h"

#include "halcon_forms.h"
#include "halcon_json.h"

void write_item_bytes(std::ostream& os, const HalconCpp::HSerializedItem& item)
{
	HalconCpp::Hlong size = 0;
	const void* bytes = item.GetSerializedItemPtr(&size);
	// The explicit size is needed because << on a char pointer would stop at the first zero byte.
	os.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

void write_value(std::ostream& os, const HalconCpp::HTuple& v)
{
	write_item_bytes(os, v.SerializeTuple());
}

void write_value(std::ostream& os, const HalconCpp::HDict& v)
{
	write_item_bytes(os, v.SerializeHandle());
}

void write_value(std::ostream& os, const HalconCpp::HImage& v)
{
	write_item_bytes(os, v.SerializeImage());
}

void write_value(std::ostream& os, const VFModels& v)
{
	write_item_bytes(os, halcon_form(v).SerializeTuple());
}

void write_host_value(std::ostream& os, const HalconCpp::HTuple& v)
{
	os << v.ToString().TextA();
}

void write_host_value(std::ostream& os, const HalconCpp::HImage& v)
{
	HalconCpp::Hlong width = 0, height = 0;
	// The size is queried only when there is an image object; otherwise both zeros stand.
	if (v.CountObj() > 0)
		v.GetImageSize(&width, &height);
	os << "HImage " << width << " x " << height << " ";
}

void write_host_value(std::ostream& os, const HalconCpp::HDict& v)
{
	nlohmann::json j;
	dict2json(j, v);
	// Indent 0 breaks lines without leading spaces, and true escapes non-ASCII characters.
	os << j.dump(0, ' ', true);
}
