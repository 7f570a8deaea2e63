/*
 * Builds the message texts of the JPEG exceptions: an encoding failure is worded by the encoder
 * library from its result code, while quality, initialization code and byte count appear as plain
 * numbers.
 */
#include "jpeg_errors.h"

#include <string>

#include <imxvpuapi/imxvpuapi.h>

JPEGEncodingError::JPEGEncodingError(int code)
	: std::runtime_error(std::string("JPEG Encoding failed: ") +
			     imx_vpu_enc_error_string(static_cast<ImxVpuEncReturnCodes>(code)))
{
}

InvalidJPEGQuality::InvalidJPEGQuality(int quality)
	: std::runtime_error("Invalid JPEG Quality: " + std::to_string(quality))
{
}

EncoderInitError::EncoderInitError(int32_t code)
	: std::runtime_error("Error initializing encoder: " + std::to_string(code)), code_(code)
{
}

EncoderAllocationError::EncoderAllocationError(size_t bytes)
	: std::runtime_error("failed allocating " + std::to_string(bytes) +
			     " bytes for the JPEG Encoder")
{
}
