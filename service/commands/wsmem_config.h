// Replacing the acquisition configuration of the websocket memory, as
// "open_image" and "image_acquisition" do: the new layout of the input
// block is worked out first and the configuration changes only when the
// image it describes fits its section.
#ifndef VISION_COMMANDS_WSMEM_CONFIG_H
#define VISION_COMMANDS_WSMEM_CONFIG_H

#include <string>

#include <boost/optional.hpp>
#include <nlohmann/json.hpp>

class VisionProgram;

// None when the configuration of the JSON form config was taken; else the
// error reply of command: 77556 without an input block, 77391 for a form
// that does not read or a configuration the blocks cannot hold (image
// larger than its maximum, or the maximum larger than the input block).
boost::optional<nlohmann::json> replace_wsmem_config(VisionProgram& program, const std::string& command,
						     const nlohmann::json& config);

// The image of DataId 1 holds the configuration's imageWidth x imageHeight
// pixels: what every copy out of it relies on.
bool wsmem_image_fits(const VisionProgram& program);

#endif
