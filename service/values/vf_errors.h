// Exceptions about vision functions: missing, failing, inconsistent, or
// lacking a feature a command needs. The websocket layer forwards their
// messages as error strings; the per-image entry point maps them to result
// codes.
#ifndef VISION_VF_ERRORS_H
#define VISION_VF_ERRORS_H

#include <cstdint>
#include <stdexcept>
#include <string>

// A function or its implementation is missing.
class VFMissing : public std::runtime_error {
public:
	explicit VFMissing(const std::string& text);
};

// A function's procedure answered a non-zero ErrorId.
class VFError : public std::runtime_error {
public:
	VFError(uint8_t number, int32_t error_id, const std::string& text);

	uint8_t number() const { return number_; }
	int32_t error_id() const { return error_id_; }

private:
	uint8_t number_;
	int32_t error_id_;
};

// A function cannot be brought into a consistent state.
class VFConsistency : public std::runtime_error {
public:
	explicit VFConsistency(const std::string& text);
};

// A function lacks a capability (capability_teachable, ...) a command needs.
class FeatureMismatch : public std::logic_error {
public:
	FeatureMismatch(int32_t present, int32_t expected);

	int32_t present() const { return present_; }
	int32_t expected() const { return expected_; }

private:
	int32_t present_;
	int32_t expected_;
};

#endif
