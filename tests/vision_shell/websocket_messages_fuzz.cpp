// Client text messages through the server's parsing and replies: nothing
// may throw, every reply must be valid JSON in valid UTF-8, and the log
// line stays bounded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "message_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::string text(reinterpret_cast<const char*>(data), size);
	check_classified(text, classify_text_message(text));
	return 0;
}
