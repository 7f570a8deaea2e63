// The two kinds of binary upload that "open_image" announces: an image for
// the websocket input block, and a diagnosis package (a program with its
// recorded image). Both run with the program held like a command.
#ifndef VISION_COMMANDS_BINARY_UPLOAD_H
#define VISION_COMMANDS_BINARY_UPLOAD_H

#include <string>

#include <nlohmann/json.hpp>

class VisionProgram;

namespace command_error {
// Ours: a diagnosis package that was not unpacked or not put in place
// ("diagnosis package refused: " + reason); the previous package stays.
constexpr unsigned package_refused = 77920;
} // namespace command_error

// The reply to a BMP upload; on success the image is in DataId 1 (and the
// recorded sections of a diagnosis BMP in theirs).
nlohmann::json upload_bmp(VisionProgram& program, const std::string& data);

// The reply to a package upload; on success the package's program is the
// program and its image is in the input block.
nlohmann::json upload_package(VisionProgram& program, const std::string& data);

#endif
