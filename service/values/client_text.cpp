#include "client_text.h"

#include <algorithm>

std::string cut_text(const std::string& text, std::size_t most)
{
	return cut_text(text, most, text.size());
}

std::string cut_text(const std::string& start, std::size_t most, std::size_t length)
{
	if (length <= most && start.size() == length)
		return start;
	// Back off over (at most three) UTF-8 continuation bytes so that no
	// character is cut.
	std::size_t cut = std::min(most, start.size());
	for (int i = 0; i < 3 && cut > 0 && cut < start.size() && (static_cast<unsigned char>(start[cut]) & 0xc0) == 0x80;
	     i++)
		cut--;
	return start.substr(0, cut) + " ... [" + std::to_string(length) + " bytes]";
}
