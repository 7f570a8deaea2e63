// Client messages through the command interpreter of the sample program (a
// scratch copy, as commands write its files) in websocket mode with its host
// blocks laid out, so that commands get past the block check and read their
// parameters. The first byte chooses the mode (bit 0: offline, else online
// with the blocks of an accepted acquisition configuration); the rest is the
// message. Nothing may leave the interpreter, the program is free after
// every message, and every reply is an object with a "meta" object whose
// errors carry an id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include "fpga_data.h"
#include "vision_program.h"

namespace {

namespace fs = boost::filesystem;

// Plain arrays: the removal at exit runs after static objects are gone.
char scratch_name[] = "/tmp/zoq-json-fuzz-XXXXXX";
char fixture[] = __FILE__;

// The sample program beside this source, copied into dir.
void copy_sample_program(const fs::path& dir)
{
	const fs::path from = fs::path(fixture).parent_path().parent_path() / "fixtures" / "sample-program";
	for (fs::recursive_directory_iterator it(from), end; it != end; ++it) {
		const fs::path to = dir / fs::relative(it->path(), from);
		if (fs::is_directory(it->path()))
			fs::create_directories(to);
		else
			fs::copy_file(it->path(), to);
	}
}

// The blocks the manager's buffers would give for a 64 x 48 image.
ipsm_acq_config_versioned online_config()
{
	ipsm_acq_config_versioned c{};
	c.v100.version = IPSM_ACQ_CONFIG_VERSION_100;
	c.v100.multiCapture = 1;
	c.v100.imageWidth = c.v100.imageWidthMax = 64;
	c.v100.imageHeight = c.v100.imageHeightMax = 48;
	return c;
}
constexpr size_t online_input_size = 512 + 1792 + 2048 + 4 + 1024 + 64 * 48;
constexpr size_t online_result_size = 16384;

struct Mode {
	explicit Mode(bool offline) : offline(offline)
	{
		const fs::path dir = fs::path(scratch_name) / (offline ? "offline" : "online");
		copy_sample_program(dir);
		program = std::make_unique<VisionProgram>(HalconDebug{}, dir.string());
		program->init_vfs(nullptr);
		program->set_camera_model(uint8_t(offline ? CameraModel::offline : CameraModel::Kestrel));
		program->json_signal.connect([](nlohmann::json reply) {
			if (!reply.is_object() || !reply["meta"].is_object())
				std::abort();
			if (reply["meta"].contains("error") && !reply["meta"]["errorId"].is_number_unsigned())
				std::abort();
		});
	}

	// Websocket mode with the host blocks, whatever the last message did.
	void prepare()
	{
		program->json_interpreter(
			{{"meta", {{"control", "start websocket mode"}, {"offline", offline}}}});
		if (!offline && !program->wsmem->allocated() &&
		    program->set_acq_config(online_config(), online_input_size, online_result_size) !=
			    VSM_ACQ_ACCEPTED)
			std::abort();
	}

	bool offline;
	std::unique_ptr<VisionProgram> program;
};

struct Target {
	Target()
	{
		if (!mkdtemp(scratch_name))
			std::abort();
		std::atexit([] { fs::remove_all(scratch_name); });
		std::clog.rdbuf(log.rdbuf());
		modes[0] = std::make_unique<Mode>(false);
		modes[1] = std::make_unique<Mode>(true);
	}
	std::ostringstream log;
	std::unique_ptr<Mode> modes[2];
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static Target target;
	if (size == 0)
		return 0;
	Mode& mode = *target.modes[data[0] & 1];
	nlohmann::json message = nlohmann::json::parse(data + 1, data + size, nullptr, false);
	if (message.is_discarded())
		return 0;
	mode.prepare();
	mode.program->json_interpreter(std::move(message));
	if (mode.program->busy || !mode.program->mutex.try_lock())
		std::abort();
	mode.program->mutex.unlock();
	target.log.str("");
	return 0;
}
