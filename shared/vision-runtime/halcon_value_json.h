// JSON forms of a HALCON string and of an image, as parameter documents
// and function views carry them.
#ifndef VISION_HALCON_VALUE_JSON_H
#define VISION_HALCON_VALUE_JSON_H

#include <nlohmann/json.hpp>

#include "HalconCpp.h"

// target becomes a JSON string holding the text.
void hstring_to_json(nlohmann::json& target, const HalconCpp::HString& text);

// target becomes the JSON string "<HImage>"; the image is not looked at.
void himage_to_json(nlohmann::json& target);

#endif
