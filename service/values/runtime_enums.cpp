/*
 * Converts runtime enumerations from bytes and texts, and back into the texts that messages show.
 * A byte is matched against the listed numbers before it is cast, so a role or camera model made
 * from one has a text in its to_string. The switches over enumerators carry no default; the
 * statement after them deals with a number cast into the type elsewhere. The tables are constant,
 * so calls need no order.
 */
#include "runtime_enums.h"

#include <stdexcept>

namespace {

// Widening to long makes a uint8_t come out as digits: 200 gives "200", while appending the byte
// itself to a string would add a single character.
std::string decimal(long value)
{
	return std::to_string(value);
}

} // namespace

// The numbers have gaps, so a range test would not do: 3 to 15 lie between Volatile and Output and
// throw.
IORole iorole_from_uint8(uint8_t value)
{
	switch (value) {
	case 0: case 1: case 2: case 16: case 17: case 18: case 19: case 32: case 48:
		return static_cast<IORole>(value);
	}
	throw std::runtime_error("invalid uint8_t IORole representation " + decimal(value));
}

IORole iorole_from_string(const std::string& text)
{
	static const std::pair<const char*, IORole> table[] = {
		{"", IORole::None},
		{"Input", IORole::Input},
		{"Output", IORole::Output},
		{"Volatile", IORole::Volatile},
		{"CycleTime", IORole::CycleTime},
		{"NetTime", IORole::NetTime},
		{"Status", IORole::Status},
		{"Variable", IORole::Variable},
		{"TypedModel", IORole::TypedModel},
	};
	// Compares characters, exactly and with case, so "input" matches no entry and ends in the
	// throw.
	for (const auto& entry : table)
		if (text == entry.first)
			return entry.second;
	throw std::runtime_error("unexpected IORole string '" + text + "'!");
}

std::string to_string(IORole role)
{
	switch (role) {
	case IORole::None: return "";
	case IORole::Input: return "Input";
	case IORole::Volatile: return "Volatile";
	case IORole::Output: return "Output";
	case IORole::CycleTime: return "CycleTime";
	case IORole::NetTime: return "NetTime";
	case IORole::Status: return "Status";
	case IORole::Variable: return "Variable";
	case IORole::TypedModel: return "TypedModel";
	}
	throw std::runtime_error("impossible IORole value " + decimal(static_cast<uint8_t>(role)));
}

// 255, the number of CameraModel::unknown, is refused like a number outside the enumeration.
CameraModel camera_model_from_uint8(uint8_t value)
{
	switch (value) {
	case 0: case 1: case 254:
		return static_cast<CameraModel>(value);
	}
	throw std::runtime_error("invalid uint8_t CameraModel representation " + decimal(value));
}

// Reads back two of the four texts to_string writes; "offline" and "unknown" throw.
CameraModel camera_model_from_string(const std::string& text)
{
	if (text == "Kestrel")
		return CameraModel::Kestrel;
	if (text == "Osprey")
		return CameraModel::Osprey;
	throw std::runtime_error("unexpected CameraModel string '" + text + "'!");
}

std::string to_string(CameraModel model)
{
	switch (model) {
	case CameraModel::Kestrel: return "Kestrel";
	case CameraModel::Osprey: return "Osprey";
	case CameraModel::offline: return "offline";
	case CameraModel::unknown: return "unknown";
	}
	throw std::runtime_error("impossible CameraModel value " + decimal(static_cast<uint8_t>(model)));
}

BinaryTransfer binary_transfer_from_string(const std::string& text)
{
	if (text == "none")
		return BinaryTransfer::none;
	if (text == "bmp")
		return BinaryTransfer::bmp;
	if (text == "tgz")
		return BinaryTransfer::tgz;
	throw std::runtime_error("unexpected BinaryTransfer string '" + text + "'!");
}

std::string to_string(BinaryTransfer transfer)
{
	switch (transfer) {
	case BinaryTransfer::none: return "none";
	case BinaryTransfer::bmp: return "bmp";
	case BinaryTransfer::tgz: return "tgz";
	}
	throw std::runtime_error("impossible BinaryTransfer value " +
				 decimal(static_cast<uint8_t>(transfer)));
}

std::string to_string(VFStepState state)
{
	switch (state) {
	case VFStepState::unset: return "unset";
	case VFStepState::start: return "start";
	case VFStepState::init: return "init";
	case VFStepState::peek_pv: return "peek_pv";
	case VFStepState::set_params: return "set_params";
	case VFStepState::execute: return "execute";
	case VFStepState::finalize: return "finalize";
	case VFStepState::end: return "end";
	}
	// The number is not in this text, unlike in the exceptions of the other to_string functions.
	return "impossible!";
}

std::string to_string(IOOrigin origin)
{
	switch (origin) {
	case IOOrigin::Inputs: return "Inputs";
	case IOOrigin::Outputs: return "Outputs";
	case IOOrigin::Variables: return "Variables";
	}
	// A handler for std::runtime_error does not catch this, as std::logic_error is a separate
	// branch of std::exception.
	throw std::logic_error("impossible origin " + decimal(static_cast<int32_t>(origin)));
}

// Other bits are ignored: 3 gives "teachable, configurable", 2 gives "configurable" without a
// comma, and 4 gives "none".
std::string capabilities_to_string(int bits)
{
	std::string text;
	if (bits & capability_teachable)
		text = "teachable";
	if (bits & capability_configurable)
		text += text.empty() ? "configurable" : ", configurable";
	return text.empty() ? "none" : text;
}

// Built once on the first call and shared from then on; the keys have to match the texts of
// to_string(PresenceRequirement).
const std::map<std::string, PresenceRequirement>& presence_map()
{
	static const std::map<std::string, PresenceRequirement> map = {
		{"prohibited", PresenceRequirement::prohibited},
		{"optional", PresenceRequirement::optional},
		{"required", PresenceRequirement::required},
	};
	return map;
}

std::string to_string(PresenceRequirement presence)
{
	switch (presence) {
	case PresenceRequirement::prohibited: return "prohibited";
	case PresenceRequirement::optional: return "optional";
	case PresenceRequirement::required: return "required";
	}
	throw std::runtime_error("impossible PresenceRequirement value " +
				 decimal(static_cast<int32_t>(presence)));
}
