// JSON forms of the acquisition configuration block and of the image
// transfer options of a vision program.
#ifndef VISION_ACQ_CONFIG_JSON_H
#define VISION_ACQ_CONFIG_JSON_H

#include <cstdint>

#include <nlohmann/json.hpp>

#include "online_vsm.h"

// The 15 fields by name, each a number (a boolean reads as 0 or 1, a real
// is truncated toward zero) that fits its field; other members are ignored.
// A missing key raises the JSON library's out-of-range error naming it, a
// value outside its field's range out-of-range error 406 naming it, a value
// of another type the type error.
ipsm_acq_config_v100 acq_config_from_js(const nlohmann::json& j);
// All 15 fields as unsigned integers; null without a configuration.
nlohmann::json acq_config_to_js(const ipsm_acq_config_v100* config);

// How the program delivers the images a websocket client asked for.
enum class DeliveryFormat : uint8_t {
	bmp = 0,
	jpg = 1,
};

// The program's image transfer options.
struct TransferOptions {
	DeliveryFormat format = DeliveryFormat::jpg;
	int quality = 80; // JPEG quality 1..100
	bool keep_wsmem = false;
	bool keep_sync = false;
	bool keep_nettime = false;
	bool keep_config = false;
	bool keep_image = false;
	bool keep_buffer = false;
};

// {"format": "bmp" | "jpg", "quality" (JPEG only), the six keep flags}.
nlohmann::json transfer_options_to_js(const TransferOptions& options);

#endif
