// What a client does with a reply of the server: the escape table doubled
// every backslash (compact JSON holds no raw line end, carriage return or
// tab), so every pair of backslashes becomes one again.
#ifndef TESTS_VISION_SHELL_UNDO_ESCAPE_TABLE_H
#define TESTS_VISION_SHELL_UNDO_ESCAPE_TABLE_H

#include <string>

inline std::string undo_escape_table(const std::string& text)
{
	std::string out;
	for (std::size_t i = 0; i < text.size(); i++) {
		out += text[i];
		if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\')
			i++;
	}
	return out;
}

#endif
