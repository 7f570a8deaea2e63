/*
 * Composes the prefixed what() text of vision-function exceptions at construction and keeps the
 * raw numbers beside it for handlers.
 */
#include "vf_errors.h"

#include "runtime_enums.h"

VFMissing::VFMissing(const std::string& text)
	: std::runtime_error("VF missing! " + text)
{
}

VFError::VFError(uint8_t number, int32_t error_id, const std::string& text)
	: std::runtime_error("VF returned non-zero ErrorId: " + std::to_string(error_id) + " " + text),
	  number_(number), error_id_(error_id)
{
}

VFConsistency::VFConsistency(const std::string& text)
	: std::runtime_error("VF Consistency Error: " + text)
{
}

// The arguments come present first, but the text names expected first: (1, 2) reads "expected:
// configurable present: teachable".
FeatureMismatch::FeatureMismatch(int32_t present, int32_t expected)
	: std::logic_error("Feature mismatch! expected: " + capabilities_to_string(expected) +
			   " present: " + capabilities_to_string(present)),
	  present_(present), expected_(expected)
{
}
