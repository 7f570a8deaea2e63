// The examples of platform/configtool/README.md run as written in the
// camera session: every block that begins "# in the camera shell" runs as
// one script there and succeeds, every error it promises ("(errorId N)")
// is answered, the images it saved decode as BMP and JPEG of the
// simulator's 640 x 480 frames, and "get_state" describes the sample
// program.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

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
};

TEST_F(ConfigToolExamples, RunAsWrittenAgainstTheRunningCamera)
{
	auto blocks = cameraShellBlocks(readme());
	ASSERT_FALSE(blocks.empty()) << "no camera-shell example in platform/configtool/README.md";
	// the client as this build made it, ahead of what the session's
	// /usr/local/bin holds
	const std::string path = "PATH=" ZOQ_BUILD_DIR "/platform/configtool:$PATH\n";
	std::regex promise("\\(errorId ([0-9]+)\\)");
	unsigned bmps = 0, jpegs = 0, states = 0;

	for (auto& b : blocks) {
		ShellRun r = shell(path + "set -e\n" + b, 120s);
		ASSERT_EQ(r.status, 0) << b << "\n---- stdout\n" << r.out << "---- stderr\n" << r.err;
		for (std::sregex_iterator m(b.begin(), b.end(), promise), end; m != end; ++m)
			EXPECT_NE(r.out.find("\"errorId\": " + (*m)[1].str()), std::string::npos)
				<< m->str() << " promised, got\n" << r.out;

		Printed printed = read_printed(r.out);
		for (const std::string& file : printed.saved) {
			std::string image = sessionFile(file);
			if (file.size() > 4 && file.substr(file.size() - 4) == ".bmp") {
				bmps++;
				ASSERT_GE(image.size(), 54u) << file;
				EXPECT_EQ(image.substr(0, 2), "BM") << file;
				EXPECT_EQ(le32(image, 2), image.size()) << file;
				EXPECT_EQ(le32(image, 18), 640u) << file;
				EXPECT_EQ(std::abs(int32_t(le32(image, 22))), 480) << file;
			} else {
				jpegs++;
				jpegcheck::Decoded d = jpegcheck::decode(
					reinterpret_cast<const uint8_t*>(image.data()), image.size());
				ASSERT_TRUE(d.ok) << file << ": " << d.error;
				EXPECT_EQ(d.width, 640u);
				EXPECT_EQ(d.height, 480u);
			}
		}
		for (const json& reply : printed.replies) {
			// (replies "active" 1 come while an image run holds the program)
			if (classify_reply(reply, "get_state") != ReplyKind::done)
				continue;
			states++;
			EXPECT_EQ(reply["meta"]["program"]["status"], "loaded");
			EXPECT_EQ(reply["meta"]["functions"].size(), 2u);
			ASSERT_TRUE(reply["param"].is_array());
			EXPECT_EQ(reply["param"].back()["wsmem"]["input"], "present");
		}
	}
	EXPECT_GT(bmps, 0u);
	EXPECT_GT(jpegs, 0u);
	EXPECT_GT(states, 0u);
}

} // namespace
} // namespace session
