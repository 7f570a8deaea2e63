// Time the websocket server spends parsing one client text message (then
// the value dropped), in milliseconds:
// - a command of 70 kB and of 140 kB of empty objects (the longer near the
//   bound of values): the second takes about twice as long (ratio ~2; a
//   parse that looks through the parent array after every object makes it
//   ~4);
// - the same 140 kB against nlohmann::json::parse without bounds (ratio
//   ~1: what the bounds cost);
// - the slowest of a few 8000000-byte messages, the longest text the
//   server parses, each within the bounds or refused at one of them;
// - the most memory a message at the value bound takes while parsed,
//   besides its text, of a few shapes (each in a child process of its own,
//   from its peak resident size).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench_stats.h"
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

// [piece,piece,...] of times pieces.
std::string array_of(const std::string& piece, int times)
{
	std::string text = "[";
	for (int i = 0; i < times; i++) {
		if (i)
			text += ',';
		text += piece;
	}
	return text + "]";
}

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

// Resident size in kB.
long resident_kb()
{
	long pages = 0, resident = 0;
	if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
		if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
			resident = 0;
		std::fclose(statm);
	}
	return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Measured {
	long added_kb = -1; // -1: the child failed
	TextMessage::Kind kind = TextMessage::Kind::dropped;
};

// The most memory classifying the text takes, measured in a child so that
// each shape starts from the same heap. The heap there keeps what is freed
// (nothing goes back to the system meanwhile), so that the resident size
// afterwards is the peak; what it held free before is released first.
Measured measure_in_child(const std::string& text)
{
	Measured measured;
	int pipe_ends[2];
	if (pipe(pipe_ends) != 0)
		return measured;
	const pid_t child = fork();
	if (child == 0) {
		mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
		mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
		malloc_trim(0);
		const long before = resident_kb();
		measured.kind = classify_text_message(text).kind;
		measured.added_kb = resident_kb() - before;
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

const char* kind_name(TextMessage::Kind kind)
{
	switch (kind) {
	case TextMessage::Kind::json:
		return "taken";
	case TextMessage::Kind::refused:
		return "refused";
	case TextMessage::Kind::unparseable:
		return "not JSON";
	default:
		return "control";
	}
}

} // namespace

int main()
{
	// Each as many values and keys as a message may hold.
	const int values = int(max_message_values) - 1;
	std::string members = "{";
	for (int i = 0; i < values / 2; i++)
		members += (i ? ",\"" : "\"") + std::to_string(i) + "\":{}";
	members += "}";
	const Shape at_bound[] = {
		{"empty objects", array_of("{}", values)},
		{"members holding {}", members},
		{"strings of 15 bytes", array_of('"' + std::string(15, 's') + '"', values)},
		{"small numbers", array_of("0", values)},
	};
	double most = 0;
	for (const Shape& shape : at_bound) {
		const Measured measured = measure_in_child(shape.text);
		const double mb = measured.added_kb / 1000.0;
		std::printf("%zu values and keys, %-20s %7.1f MB (%s)\n", max_message_values, shape.name, mb,
			    kind_name(measured.kind));
		most = std::max(most, mb);
	}
	bench::line("ws_parse_peak_MB_at_value_bound", most, "MB");

	const std::string one = command_of("{}", 70000);
	const std::string two = command_of("{}", 140000);
	const double one_ms = classify_ms(one, 9);
	const double two_ms = classify_ms(two, 9);
	const double plain_ms = median_ms(9, [&] { nlohmann::json value = nlohmann::json::parse(two); });
	bench::line("ws_parse_70kB_empty_objects", one_ms, "ms");
	bench::line("ws_parse_140kB_empty_objects", two_ms, "ms", "ws_parse_70kB_empty_objects", one_ms);
	bench::line("ws_parse_140kB_empty_objects", two_ms, "ms", "json_parse_140kB_unbounded", plain_ms);

	const std::string long_key(80, 'k');
	const Shape shapes[] = {
		{"empty objects", command_of("{}", largest)},
		{"small numbers", command_of("7", largest)},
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
		std::printf("8 MB of %-24s %9.1f ms (%s)\n", shape.name, ms,
			    kind_name(classify_text_message(shape.text).kind));
		slowest = std::max(slowest, ms);
	}
	bench::line("ws_parse_8MB_slowest", slowest, "ms");

	return 0;
}
