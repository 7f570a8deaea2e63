// Cost of the largest requests the vision program's commands take whole:
// "get_pixel_values" for 1000000 points and a "ROI" of 200000 runs, each
// through the command interpreter (json_interpreter) of the sample program
// in offline websocket mode, as the websocket server hands it a parsed
// message. Each case runs in a child process of its own: the time of the
// command, of the reply's text as the server writes it, and the child's peak
// resident set, beside a child that only loads the program.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "image_processing_mem.h"
#include "runtime_enums.h"
#include "sample_program.h"
#include "vision_program.h"

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The sample program in offline websocket mode, its replies kept.
struct Driven {
	explicit Driven(const std::string& directory)
		: program(std::make_unique<VisionProgram>(HalconDebug{}, directory))
	{
		program->init_vfs(nullptr);
		program->set_camera_model(uint8_t(CameraModel::offline));
		// As the server takes a reply: its text made at once, the value
		// left to the program.
		connection = program->json_signal.connect([this](const json& reply) {
			const Clock::time_point start = Clock::now();
			text = reply.dump(-1, ' ', false, json::error_handler_t::replace);
			dump_ms = ms_since(start);
			error = reply["meta"].contains("error");
		});
		program->json_interpreter({{"meta", {{"control", "start websocket mode"}, {"offline", true}}}});
	}

	std::unique_ptr<VisionProgram> program;
	std::string text;
	double dump_ms = 0;
	bool error = false;
	boost::signals2::scoped_connection connection;
};

json pixel_request(std::size_t points)
{
	json::array_t xs(points), ys(points);
	for (std::size_t i = 0; i < points; i++) {
		xs[i] = i % 1280;
		ys[i] = (i / 1280) % 1024;
	}
	return {{"meta", {{"command", "get_pixel_values"}}}, {"param", {{"x", std::move(xs)}, {"y", std::move(ys)}}}};
}

// runs runs of two pixels, 200 to a row.
json roi_request(std::size_t runs)
{
	json::array_t y(runs), x1(runs), x2(runs);
	for (std::size_t i = 0; i < runs; i++) {
		y[i] = i / 200;
		x1[i] = 3 * (i % 200);
		x2[i] = 3 * (i % 200) + 1;
	}
	const json region = {{"type", "region"}, {"format", "region_rle"}, {"operation", "add"},
			     {"y", std::move(y)},     {"x1", std::move(x1)},       {"x2", std::move(x2)}};
	return {{"meta", {{"command", "ROI"}}},
		{"param", {{"function", 2}, {"ROI", json::array({json::array({region})})}}}};
}

// One case in a child: the program loaded, the request built, then timed.
void run_case(const char* name, const std::string& directory, const std::function<json()>& request)
{
	std::fflush(stdout);
	const pid_t child = fork();
	if (child < 0) {
		std::perror("fork");
		std::exit(1);
	}
	if (child == 0) {
		Driven driven(directory);
		if (!request) {
			std::printf("%-28s program loaded\n", name);
			std::fflush(stdout);
			_exit(0);
		}
		json message = request();
		const Clock::time_point start = Clock::now();
		driven.program->json_interpreter(std::move(message));
		const double command_ms = ms_since(start);
		const bool error = driven.error;
		std::printf("%-28s command %8.1f ms, of it reply text %7.1f ms, %9zu bytes%s\n", name, command_ms,
			    driven.dump_ms, driven.text.size(), error ? " (error reply)" : "");
		std::fflush(stdout);
		_exit(error ? 2 : 0);
	}
	int status = 0;
	struct rusage usage {};
	if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		std::printf("%-28s failed\n", name);
		std::exit(1);
	}
	std::printf("%-28s peak resident %8ld KiB\n", name, usage.ru_maxrss);
}

} // namespace

int main()
{
	bench::ProgramCopy copy;
	std::printf("command_bench: one child per case; times of the command alone, after its request is built\n");
	run_case("baseline", copy.path(), nullptr);
	run_case("get_pixel_values 1000000", copy.path(), [] { return pixel_request(1000000); });
	run_case("ROI 200000 runs", copy.path(), [] { return roi_request(200000); });
	return 0;
}
