/*
 * Converts the acquisition block from and to JSON and writes the transfer options as JSON. Reading
 * goes field by field through one checked template, and the first bad field ends it with an
 * exception, so a caller never gets a half-filled block. The key strings are repeated in both
 * directions and have to stay equal for a written block to be readable again.
 */
#include "acq_config_json.h"

#include "json_numbers.h"

using json = nlohmann::json;

namespace {

// T is deduced from the struct member, so the range check follows the member's declared type
// without being stated per field.
template <class T>
void read_field(const json& j, const char* key, T& field)
{
	field = json_field<T>(j.at(key), key);
}

} // namespace

ipsm_acq_config_v100 acq_config_from_js(const json& j)
{
	// The braces zero the block first, so nothing in it is indeterminate before the reads.
	ipsm_acq_config_v100 c{};
	read_field(j, "version", c.version);
	read_field(j, "multiCapture", c.multiCapture);
	read_field(j, "skip_image_processing", c.skip_image_processing);
	read_field(j, "imageWidth", c.imageWidth);
	read_field(j, "imageHeight", c.imageHeight);
	read_field(j, "trigger_mode", c.trigger_mode);
	read_field(j, "trigger_delay", c.trigger_delay);
	read_field(j, "mirrorX", c.mirrorX);
	read_field(j, "mirrorY", c.mirrorY);
	read_field(j, "binning", c.binning);
	read_field(j, "subsampling", c.subsampling);
	read_field(j, "imageWidthMax", c.imageWidthMax);
	read_field(j, "imageHeightMax", c.imageHeightMax);
	read_field(j, "offsetX", c.offsetX);
	read_field(j, "offsetY", c.offsetY);
	return c;
}

json acq_config_to_js(const ipsm_acq_config_v100* c)
{
	if (!c)
		return nullptr;
	return json{
		{"version", c->version},
		{"multiCapture", c->multiCapture},
		{"skip_image_processing", c->skip_image_processing},
		{"imageWidth", c->imageWidth},
		{"imageHeight", c->imageHeight},
		{"trigger_mode", c->trigger_mode},
		{"trigger_delay", c->trigger_delay},
		{"mirrorX", c->mirrorX},
		{"mirrorY", c->mirrorY},
		{"binning", c->binning},
		{"subsampling", c->subsampling},
		{"imageWidthMax", c->imageWidthMax},
		{"imageHeightMax", c->imageHeightMax},
		{"offsetX", c->offsetX},
		{"offsetY", c->offsetY},
	};
}

json transfer_options_to_js(const TransferOptions& o)
{
	// Starts as null and turns into an object at the first keyed assignment.
	json j;
	j["format"] = o.format == DeliveryFormat::jpg ? "jpg" : "bmp";
	if (o.format == DeliveryFormat::jpg)
		j["quality"] = o.quality;
	j["keep_wsmem"] = o.keep_wsmem;
	j["keep_sync"] = o.keep_sync;
	j["keep_nettime"] = o.keep_nettime;
	j["keep_config"] = o.keep_config;
	j["keep_image"] = o.keep_image;
	j["keep_buffer"] = o.keep_buffer;
	return j;
}
