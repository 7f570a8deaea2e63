// The text of a "get_pixel_values" command as a client sends it, the
// largest command text that shows real use: the points' coordinates in
// two arrays, {"x":[...],"y":[...]}.
#ifndef BENCH_SHELL_PIXEL_VALUES_TEXT_H
#define BENCH_SHELL_PIXEL_VALUES_TEXT_H

#include <cstddef>
#include <string>

// points pixels of a 2592 x 1944 image, row by row.
inline std::string pixel_values_text(std::size_t points)
{
	std::string xs, ys;
	for (std::size_t i = 0; i < points; i++) {
		const char* comma = i ? "," : "";
		xs += comma + std::to_string(i % 2592);
		ys += comma + std::to_string(i / 2592 % 1944);
	}
	return R"({"meta":{"command":"get_pixel_values"},"param":{"x":[)" + xs + R"(],"y":[)" + ys + "]}}";
}

#endif
