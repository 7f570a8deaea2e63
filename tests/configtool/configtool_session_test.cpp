// The examples of platform/configtool/README.md run as written in the
// camera session: every block that begins "# in the camera shell" runs as
// one script there and succeeds, every error it promises ("(errorId N)")
// is answered, the images it saved decode as BMP and JPEG of the
// simulator's 640 x 480 frames, and "get_state" describes the sample
// program. The blocks for an offline session run in one started with
// ZOQ_OFFLINE=1, where an image file a block names by "path" comes back
// with that file's pixels.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "document_blocks.h"
#include "jpeg_check.h"
#include "printed_replies.h"
#include "reply_kind.h"
#include "session_fixture.h"

namespace session {
namespace {

using nlohmann::json;

std::string readme()
{
	std::ifstream f(ZOQ_SOURCE_DIR "/platform/configtool/README.md");
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

uint32_t le32(const std::string& b, size_t at)
{
	uint32_t v;
	std::memcpy(&v, b.data() + at, 4);
	return v;
}

class ConfigToolExamples : public CameraSession {
protected:
	// A file of the session's own /tmp.
	std::string sessionFile(const std::string& path)
	{
		ShellRun r = shell("cat '" + path + "'");
		EXPECT_EQ(r.status, 0) << path << ": " << r.err;
		return r.out;
	}

	// What the blocks did: the images they saved, the programs "get_state"
	// described.
	struct Tally {
		unsigned bmps = 0, jpegs = 0, states = 0;
	};

	// Runs the README's blocks for runtime, each as one script, and checks
	// what it printed and saved.
	void runBlocks(Runtime runtime, Tally& tally)
	{
		auto blocks = cameraShellBlocks(readme(), runtime);
		ASSERT_FALSE(blocks.empty()) << "no camera-shell example for this session in platform/configtool/README.md";
		// the client as this build made it, ahead of what the session's
		// /usr/local/bin holds
		const std::string path = "PATH=" ZOQ_BUILD_DIR "/platform/configtool:$PATH\n";
		const std::regex promise("\\(errorId ([0-9]+)\\)"), named("\"path\":\"([^\"]+\\.bmp)\"");

		for (auto& b : blocks) {
			ShellRun r = shell(path + "set -e\n" + b, 120s);
			ASSERT_EQ(r.status, 0) << b << "\n---- stdout\n" << r.out << "---- stderr\n" << r.err;
			for (std::sregex_iterator m(b.begin(), b.end(), promise), end; m != end; ++m)
				EXPECT_NE(r.out.find("\"errorId\": " + (*m)[1].str()), std::string::npos)
					<< m->str() << " promised, got\n" << r.out;

			Printed printed = read_printed(r.out);
			std::vector<std::string> bmpPixels;
			for (const std::string& file : printed.saved) {
				std::string image = sessionFile(file);
				if (file.size() > 4 && file.substr(file.size() - 4) == ".bmp") {
					tally.bmps++;
					ASSERT_GE(image.size(), 54u) << file;
					EXPECT_EQ(image.substr(0, 2), "BM") << file;
					EXPECT_EQ(le32(image, 2), image.size()) << file;
					EXPECT_EQ(le32(image, 18), 640u) << file;
					EXPECT_EQ(std::abs(int32_t(le32(image, 22))), 480) << file;
					bmpPixels.push_back(pixels(image));
				} else {
					tally.jpegs++;
					jpegcheck::Decoded d = jpegcheck::decode(
						reinterpret_cast<const uint8_t*>(image.data()), image.size());
					ASSERT_TRUE(d.ok) << file << ": " << d.error;
					EXPECT_EQ(d.width, 640u);
					EXPECT_EQ(d.height, 480u);
				}
			}
			// an image loaded from a file of the camera is sent back as it is
			for (std::sregex_iterator m(b.begin(), b.end(), named), end; m != end; ++m) {
				std::string want = pixels(sessionFile((*m)[1].str()));
				ASSERT_FALSE(want.empty()) << (*m)[1];
				EXPECT_NE(std::find(bmpPixels.begin(), bmpPixels.end(), want), bmpPixels.end())
					<< "no saved image shows the pixels of " << (*m)[1];
			}
			for (const json& reply : printed.replies) {
				// (replies "active" 1 come while an image run holds the program)
				if (classify_reply(reply, "get_state") != ReplyKind::done)
					continue;
				tally.states++;
				EXPECT_EQ(reply["meta"]["VSM"]["offline"], runtime == Runtime::offline);
				EXPECT_EQ(reply["meta"]["program"]["status"], "loaded");
				EXPECT_EQ(reply["meta"]["functions"].size(), 2u);
				ASSERT_TRUE(reply["param"].is_array());
				EXPECT_EQ(reply["param"].back()["wsmem"]["input"], "present");
			}
		}
	}

private:
	// The pixel bytes of a BMP file: from the offset its header names to
	// the end; empty when it is too short to be one.
	static std::string pixels(const std::string& bmp)
	{
		if (bmp.size() < 54 || le32(bmp, 10) > bmp.size())
			return {};
		return bmp.substr(le32(bmp, 10));
	}
};

// A session whose vision runtime starts offline.
class ConfigToolExamplesOffline : public ConfigToolExamples {
protected:
	ConfigToolExamplesOffline() { settings_["ZOQ_OFFLINE"] = "1"; }

	// The blocks fetch the camera's newest image from the HTTP image
	// server: there must be one.
	void SetUp() override
	{
		ConfigToolExamples::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		ShellRun r = shell("until curl -sf -o /dev/null http://localhost:8080/bmp; do sleep 0.2; done", 90s);
		ASSERT_EQ(r.status, 0) << "the HTTP image server served no image\n" << sessionLog();
	}
};

TEST_F(ConfigToolExamples, RunAsWrittenAgainstTheRunningCamera)
{
	Tally tally;
	ASSERT_NO_FATAL_FAILURE(runBlocks(Runtime::online, tally));
	EXPECT_GT(tally.bmps, 0u);
	EXPECT_GT(tally.jpegs, 0u);
	EXPECT_GT(tally.states, 0u);
}

TEST_F(ConfigToolExamplesOffline, RunAsWrittenAgainstTheRuntimeStartedOffline)
{
	Tally tally;
	ASSERT_NO_FATAL_FAILURE(runBlocks(Runtime::offline, tally));
	EXPECT_GT(tally.bmps, 0u);
	EXPECT_GT(tally.states, 0u);
}

} // namespace
} // namespace session
