// Enumerations of the vision runtime and their text forms, the ones used in
// XML descriptions, JSON replies, logs and exception texts. Conversions that
// meet a value or text outside their enumeration throw (the step-state names
// fall back to a text instead).
#ifndef VISION_RUNTIME_ENUMS_H
#define VISION_RUNTIME_ENUMS_H

#include <cstdint>
#include <map>
#include <string>

// Role of a parameter or port.
enum class IORole : uint8_t {
	None = 0,
	Input = 1,
	Volatile = 2,
	Output = 16,
	CycleTime = 17,
	NetTime = 18,
	Status = 19,
	Variable = 32,
	TypedModel = 48,
};

// The camera the runtime runs on, as the image processing manager sets it.
enum class CameraModel : uint8_t {
	Kestrel = 0,
	Osprey = 1,
	offline = 254,
	unknown = 255,
};

// The binary message the program expects next on the websocket.
enum class BinaryTransfer : uint8_t {
	none = 0,
	bmp = 1,
	tgz = 2,
};

// Step state of a vision function.
enum class VFStepState : uint8_t {
	unset = 0,
	start = 1,
	init = 2,
	peek_pv = 3,
	set_params = 4,
	execute = 5,
	finalize = 6,
	end = 7,
};

// The block a named port belongs to (kept in a 32-bit word by the ports).
enum class IOOrigin : int32_t {
	Inputs = 0,
	Outputs = 1,
	Variables = 2,
};

// Whether a model type has a "ModelRoi" or "Marker" parameter and whether a
// model document must carry it.
enum class PresenceRequirement : int32_t {
	prohibited = 0,
	optional = 1,
	required = 2,
};

// Capability flags of a vision function.
constexpr int capability_teachable = 1 << 0;
constexpr int capability_configurable = 1 << 1;

IORole iorole_from_uint8(uint8_t value);
IORole iorole_from_string(const std::string& text);
std::string to_string(IORole role);

CameraModel camera_model_from_uint8(uint8_t value);
CameraModel camera_model_from_string(const std::string& text);
std::string to_string(CameraModel model);

BinaryTransfer binary_transfer_from_string(const std::string& text);
std::string to_string(BinaryTransfer transfer);

// "impossible!" for a value outside the enumeration.
std::string to_string(VFStepState state);

// std::logic_error for a value outside the enumeration.
std::string to_string(IOOrigin origin);

// "teachable", "configurable" joined by ", "; "none" when neither is set.
std::string capabilities_to_string(int bits);

// Text to value; the descriptions look texts up with at(), so an unknown
// text raises std::out_of_range.
const std::map<std::string, PresenceRequirement>& presence_map();
std::string to_string(PresenceRequirement presence);

#endif
