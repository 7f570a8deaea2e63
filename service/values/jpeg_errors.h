// Exceptions of the JPEG encoding of grey images through the VPU encoder.
#ifndef VISION_JPEG_ERRORS_H
#define VISION_JPEG_ERRORS_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>

// The encoder refused or failed the encoding (the library's result code).
class JPEGEncodingError : public std::runtime_error {
public:
	explicit JPEGEncodingError(int code);
};

// A quality outside 1..100.
class InvalidJPEGQuality : public std::runtime_error {
public:
	explicit InvalidJPEGQuality(int quality);
};

// The encoder could not be opened.
class EncoderInitError : public std::runtime_error {
public:
	explicit EncoderInitError(int32_t code);

	int32_t code() const { return code_; }

private:
	int32_t code_;
};

// No DMA buffer for the frame.
class EncoderAllocationError : public std::runtime_error {
public:
	explicit EncoderAllocationError(size_t bytes);
};

#endif
