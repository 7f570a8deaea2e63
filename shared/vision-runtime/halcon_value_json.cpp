/*
 * Replaces whatever the JSON target held with a string, whether text or a fixed image placeholder.
 */
#include "halcon_value_json.h"

void hstring_to_json(nlohmann::json& target, const HalconCpp::HString& text)
{
	target = text.TextA();
}

void himage_to_json(nlohmann::json& target)
{
	target = "<HImage>";
}
