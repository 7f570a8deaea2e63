// A binary upload meeting an image run on another thread: it waits for the
// program like a command (and says so), and leaves the program free.
#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "bmp_wrapper.h"
#include "fpga_data.h"
#include "interpreter_fixture.h"
#include "program_dir.h"
#include "thread_state.h"

using nlohmann::json;

namespace {

// Offline, and online (where BMP uploads are taken too, into the host
// blocks of the accepted acquisition configuration).
TEST(UploadAndRun, AnUploadDuringAnImageRunWaitsThenFillsTheInputBlock)
{
	for (const bool offline : {true, false}) {
		SCOPED_TRACE(offline ? "offline" : "online");
		DrivenProgram driven;
		driven.start(offline);
		VisionProgram& vp = *driven.program;
		ipsm_acq_config_versioned config{};
		config.v100.version = IPSM_ACQ_CONFIG_VERSION_100;
		config.v100.multiCapture = 1;
		config.v100.imageWidth = config.v100.imageWidthMax = 16;
		config.v100.imageHeight = config.v100.imageHeightMax = 16;
		if (!offline) {
			ASSERT_EQ(vp.set_acq_config(config, 512 + 1792 + 2048 + 4 + 1024 + 16 * 16, 16384), VSM_ACQ_ACCEPTED);
		}
		const std::vector<uint8_t> pixels(16 * 16, 0x5a);
		BmpWrapper bmp(pixels.data(), config);
		const std::string file(reinterpret_cast<const char*>(bmp.data()), bmp.size());
		vp.binary_transfer = BinaryTransfer::bmp;

		ClogCapture quiet;
		std::thread server;
		{
			// held as an image run holds it
			std::unique_lock<std::mutex> run(vp.mutex);
			vp.busy = true;
			std::atomic<pid_t> tid{0};
			server = std::thread([&] {
				tid = e2e::currentThreadId();
				vp.binary_interpreter(file);
			});
			ASSERT_TRUE(driven.replies.await(1));
			EXPECT_TRUE(e2e::waitThreadAsleep(tid)) << "the upload did not wait";
			EXPECT_EQ(driven.replies.all().size(), 1u) << "blocked behind the run";
			EXPECT_NE(find_section(vp.wsmem->input_block(), DATA_ID_IMAGE).data[0], 0x5a);
			vp.condition.notify_all();
			vp.busy = false;
		}
		server.join();
		const std::vector<json> replies = driven.replies.all();
		ASSERT_GE(replies.size(), 3u);
		EXPECT_EQ(replies.front(), DrivenProgram::waiting("open_image"));
		EXPECT_EQ(replies.back(), json({{"meta", {{"command", "open_image"}, {"active", 0}}}}));
		EXPECT_EQ(std::memcmp(find_section(vp.wsmem->input_block(), DATA_ID_IMAGE).data, pixels.data(),
				      pixels.size()),
			  0);
		std::unique_lock<std::mutex> free(vp.mutex, std::try_to_lock);
		EXPECT_TRUE(free.owns_lock() && !vp.busy);
	}
}

} // namespace
