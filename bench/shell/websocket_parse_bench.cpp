// Time the websocket server spends parsing one client text message (then
// the value dropped), in milliseconds:
// - the most memory a message within the bounds takes while parsed,
//   besides its text, of the costliest shapes (each in a child process of
//   its own, from its peak resident size), beside what the parse reckons;
// - the slowest of a few 32000000-byte messages, the longest text the
//   server parses, each within the bounds or refused at one of them;
// - a command of 70 kB and of 140 kB of empty objects: the second takes
//   about twice as long (ratio ~2; a parse that looks through the parent
//   array after every object makes it ~4), as nlohmann::json::parse does;
// - plain shapes of 8 MB (numbers, points, strings, objects with keys,
//   empty objects) against nlohmann::json::parse without bounds (ratio ~1:
//   what the bounds cost).
// The last two are the least processor time of runs taken in turns with
// the library's parse, with the heap keeping what a freed value gave back:
// taking it from the system again a page fault at a time costs both parses
// alike, on some machines more than the parse itself, and whether it
// happens depends on where the value before ended in the heap, not on the
// parse.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench_stats.h"
#include "bounded_json.h"
#include "pixel_values_text.h"
#include "text_kind_name.h"
#include "websocket_messages.h"

namespace {

constexpr std::size_t largest = max_text_message;

// {"meta":{"command":"get_state"},"param":[...]} of the piece repeated to
// about bytes bytes.
std::string command_of(const std::string& piece, std::size_t bytes)
{
	std::string text = R"({"meta":{"command":"get_state"},"param":[)";
	const std::size_t end = bytes - 2;
	text.reserve(bytes);
	while (text.size() + piece.size() + 1 <= end) {
		if (text.back() != '[')
			text += ',';
		text += piece;
	}
	return text + "]}";
}

struct Shape {
	const char* name;
	std::string text;
};

// Median of runs of the work, in milliseconds.
double median_ms(int runs, const std::function<void()>& work)
{
	std::vector<double> ms;
	for (int i = 0; i < runs; i++) {
		const auto start = bench::Clock::now();
		work();
		ms.push_back(bench::us(start, bench::Clock::now()) / 1000);
	}
	return bench::percentile(ms, 50);
}

double classify_ms(const std::string& text, int runs)
{
	return median_ms(runs, [&] { classify_text_message(text); });
}

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:").
long status_kb(const char* field)
{
	long kb = -1;
	if (FILE* status = std::fopen("/proc/self/status", "r")) {
		char line[256];
		while (std::fgets(line, sizeof line, status))
			if (std::strncmp(line, field, std::strlen(field)) == 0)
				kb = std::atol(line + std::strlen(field));
		std::fclose(status);
	}
	return kb;
}

// Starts the peak resident size over from the present one.
void reset_peak()
{
	if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
		std::fputs("5", refs);
		std::fclose(refs);
	}
}

struct Measured {
	long added_kb = -1; // -1: the child failed
	TextMessage::Kind kind = TextMessage::Kind::dropped;
};

// The most memory classifying the text takes, measured in a child so that
// each shape starts from the same heap: the growth of its peak resident
// size over the resident size before, what the heap held free before
// released first.
Measured measure_in_child(const std::string& text)
{
	Measured measured;
	int pipe_ends[2];
	if (pipe(pipe_ends) != 0)
		return measured;
	const pid_t child = fork();
	if (child == 0) {
		malloc_trim(0);
		reset_peak();
		const long before = status_kb("VmRSS:");
		TextMessage message = classify_text_message(text);
		measured.kind = message.kind;
		// freed as the server frees it
		dismantle(std::move(message.value));
		measured.added_kb = status_kb("VmHWM:") - before;
		_exit(write(pipe_ends[1], &measured, sizeof measured) == sizeof measured ? 0 : 1);
	}
	close(pipe_ends[1]);
	if (child < 0 || read(pipe_ends[0], &measured, sizeof measured) != sizeof measured)
		measured.added_kb = -1;
	close(pipe_ends[0]);
	int status = 0;
	if (child > 0)
		waitpid(child, &status, 0);
	return measured;
}

// Milliseconds of processor time of this thread doing the work: what other
// processes of a busy machine take meanwhile is not counted.
double cpu_ms(const std::function<void()>& work)
{
	timespec start{}, end{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
	work();
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
	return (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
}

struct Pair {
	double bounded, library;
};

// The least milliseconds of runs of the server's parse and of
// nlohmann::json::parse without bounds, taken in turns, so that a busy
// machine weighs on both alike.
Pair least_ms(const std::string& text, int runs)
{
	Pair least{1e300, 1e300};
	for (int i = 0; i < runs; i++) {
		least.bounded = std::min(least.bounded, cpu_ms([&] { classify_text_message(text); }));
		least.library =
			std::min(least.library, cpu_ms([&] { nlohmann::json value = nlohmann::json::parse(text); }));
	}
	return least;
}

// From here on freed memory stays in the heap for the next value: no block
// is mapped on its own below the largest threshold glibc allows, and the
// top of the heap is never given back.
void keep_freed_memory()
{
	mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
	mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

} // namespace

int main()
{
	// The costliest shapes a text may have within the bounds, and one
	// refused at the bound on the value's bytes.
	const Shape costliest[] = {
		{"32 MB of numbers", command_of("1234567", largest)},
		{"a million points", pixel_values_text(1000000)},
		{"{} to the stretch", command_of("{}", 390000)},
		{"32 MB of []", command_of("[]", largest)},
		{"32 MB string", command_of('"' + std::string(largest - 64, 's') + '"', largest)},
	};
	double most = 0;
	for (const Shape& shape : costliest) {
		const Measured measured = measure_in_child(shape.text);
		const double mb = measured.added_kb / 1000.0;
		std::printf("%-24s %7.1f MB (%s; bound %.1f MB)\n", shape.name, mb, kind_name(measured.kind),
			    message_value_bytes_allowed(shape.text.size()) / 1e6);
		most = std::max(most, mb);
	}
	bench::line("ws_parse_peak_MB_within_bounds", most, "MB");

	const std::string long_key(80, 'k');
	const Shape shapes[] = {
		{"numbers", command_of("1234567", largest)},
		{"small numbers", command_of("7", largest)},
		{"points", command_of("[1234,567]", largest)},
		{"empty objects", command_of("{}", largest)},
		{"strings of 40 bytes", command_of('"' + std::string(40, 's') + '"', largest)},
		{"one string", command_of('"' + std::string(largest - 64, 's') + '"', largest)},
		{"members with long keys",
		 command_of(R"({")" + long_key + R"(1":0,")" + long_key + R"(2":[],")" + long_key + R"(3":"x"})", largest)},
		{"nested 500 levels", command_of(std::string(500, '[') + std::string(500, ']'), largest)},
		{"one long number", command_of("1" + std::string(largest - 64, '0'), largest)},
	};
	double slowest = 0;
	for (const Shape& shape : shapes) {
		const double ms = classify_ms(shape.text, 3);
		std::printf("32 MB of %-24s %9.1f ms (%s)\n", shape.name, ms,
			    kind_name(classify_text_message(shape.text).kind));
		slowest = std::max(slowest, ms);
	}
	bench::line("ws_parse_32MB_slowest", slowest, "ms");

	keep_freed_memory();
	const Pair one = least_ms(command_of("{}", 70000), 15);
	const Pair two = least_ms(command_of("{}", 140000), 15);
	std::printf("140 kB of {} in %.2f times the time of 70 kB, json::parse in %.2f times\n", two.bounded / one.bounded,
		    two.library / one.library);
	bench::line("ws_parse_70kB_empty_objects", one.bounded, "ms");
	bench::line("ws_parse_140kB_empty_objects", two.bounded, "ms", "ws_parse_70kB_empty_objects", one.bounded);
	bench::line("ws_parse_140kB_empty_objects", two.bounded, "ms", "json_parse_140kB_unbounded", two.library);

	const std::size_t plain = 8 * 1000 * 1000;
	const Shape plain_shapes[] = {
		{"numbers", command_of("1234567", plain)},
		{"points", command_of("[1234,567]", plain)},
		{"strings_of_40_bytes", command_of('"' + std::string(40, 's') + '"', plain)},
		{"objects_with_keys", command_of(R"({"x":1234,"y":567,"name":"point"})", plain)},
		{"empty_objects", command_of("{}", 1000000)},
	};
	for (const Shape& shape : plain_shapes) {
		const auto [bounded, library] = least_ms(shape.text, 7);
		std::printf("%-7.1f MB of %-22s %8.1f ms, json::parse %8.1f ms (ratio %.2f)\n", shape.text.size() / 1e6,
			    shape.name, bounded, library, bounded / library);
		const std::string name = std::string("ws_parse_") + shape.name;
		const std::string base = std::string("json_parse_") + shape.name;
		bench::line(name.c_str(), bounded, "ms", base.c_str(), library);
	}

	return 0;
}
