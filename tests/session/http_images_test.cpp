// The HTTP image server of the session serves the image the FPGA took, as
// BMP and as JPEG, from the first processed image on (nothing typed by
// hand), and again after the server or the manager was killed.
#include "session_fixture.h"

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "jpeg_check.h"
#include "wait_until.h"

namespace session {
namespace {

constexpr unsigned kW = 640, kH = 480;

uint32_t le32(const std::string &s, size_t at)
{
	uint32_t v = 0;
	for (int k = 3; k >= 0; k--)
		v = v << 8 | static_cast<uint8_t>(s[at + k]);
	return v;
}

// A gradient the simulator posts as a raw image; seed tells images apart.
std::vector<uint8_t> gradient(unsigned seed)
{
	std::vector<uint8_t> p(kW * kH);
	for (unsigned y = 0; y < kH; y++)
		for (unsigned x = 0; x < kW; x++)
			p[y * kW + x] = static_cast<uint8_t>((x + 2 * y + seed) % 256);
	return p;
}

// The 8-bit pixel rows of a BMP as the server writes it (top-down), or an
// empty vector when the file is no such BMP.
std::vector<uint8_t> bmpPixels(const std::string &bmp, std::string &why)
{
	if (bmp.size() < 54 || bmp.compare(0, 2, "BM") != 0) {
		why = "not a BMP (" + std::to_string(bmp.size()) + " bytes)";
		return {};
	}
	const uint32_t offset = le32(bmp, 10), width = le32(bmp, 18);
	const int32_t height = static_cast<int32_t>(le32(bmp, 22));
	const unsigned bits = static_cast<uint8_t>(bmp[28]) | static_cast<uint8_t>(bmp[29]) << 8;
	if (le32(bmp, 2) != bmp.size() || width != kW || height != -static_cast<int32_t>(kH) ||
	    bits != 8 || offset + kW * kH != bmp.size()) {
		why = "BMP header: size " + std::to_string(le32(bmp, 2)) + " of " +
		      std::to_string(bmp.size()) + ", " + std::to_string(width) + " x " +
		      std::to_string(height) + ", " + std::to_string(bits) + " bits, pixels at " +
		      std::to_string(offset);
		return {};
	}
	return std::vector<uint8_t>(bmp.begin() + offset, bmp.end());
}

class SessionHttp : public CameraSession {
protected:
	// GET /bmp and /jpg on the session's own loopback, after the commands
	// before (each must succeed), in one entry into the session; the
	// bodies, empty where a step failed.
	std::pair<std::string, std::string> images(const std::vector<std::string> &before = {})
	{
		std::vector<std::string> commands = before;
		for (const char *path : { "/bmp", "/jpg" })
			commands.push_back(std::string("curl -s -f http://localhost:8080") + path);
		const std::vector<ShellRun> runs = shellEach(commands);
		for (size_t i = 0; i < before.size(); i++)
			if (runs[i].status != 0)
				return {};
		auto body = [&](size_t i) { return runs[i].status == 0 ? runs[i].out : std::string(); };
		return { body(before.size()), body(before.size() + 1) };
	}

	// Posts the gradient of seed as the FPGA's next image and waits for
	// its result, then takes /bmp and /jpg; empty while the camera cannot
	// take the image.
	std::pair<std::string, std::string> postAndGet(unsigned seed)
	{
		return images({ "perl -e 'for $y (0..479) { print pack(\"C*\", map { ($_ + 2 * $y + " +
					std::to_string(seed) +
					") % 256 } 0..639) }' > /tmp/frame.raw && "
					"zoq_fpga_ctl img-post raw /tmp/frame.raw 1 >/dev/null && "
					"zoq_fpga_ctl img-result 10000 >/dev/null" });
	}

	// Until /bmp and /jpg both show the gradient of seed (posting it again
	// while the camera is not ready to take it).
	void expectServed(unsigned seed, const std::string &when)
	{
		SCOPED_TRACE(when);
		const std::vector<uint8_t> want = gradient(seed);
		std::string why = "nothing posted", jpg;
		const bool shown = e2e::waitUntil(
			[&] {
				std::string bmp;
				std::tie(bmp, jpg) = postAndGet(seed);
				if (bmp.empty()) {
					why = "the camera did not take the image, or nothing was served";
					return false;
				}
				std::vector<uint8_t> pixels = bmpPixels(bmp, why);
				if (pixels != want && !pixels.empty())
					why = "/bmp shows other pixels";
				return pixels == want;
			},
			90s, kShellPoll);
		ASSERT_TRUE(shown) << why << "\n" << sessionLog();
		jpegcheck::Decoded d = jpegcheck::decode(
			reinterpret_cast<const uint8_t *>(jpg.data()), jpg.size());
		ASSERT_TRUE(d.ok) << d.error;
		ASSERT_EQ(d.width, kW);
		ASSERT_EQ(d.height, kH);
		ASSERT_EQ(d.components, 1u);
		EXPECT_GT(jpegcheck::psnr(want.data(), d.pixels.data(), want.size()), 30.0);
	}

	// Kills the newest run of program and waits until the session has
	// started it again.
	void killAndWaitRestart(const std::string &program)
	{
		pid_t pid = pidOf(program);
		ASSERT_GT(pid, 0);
		ASSERT_EQ(kill(pid, SIGKILL), 0);
		ASSERT_TRUE(e2e::waitUntil([&] { return pidOf(program) != pid; }, 60s, 100ms))
			<< program << " was not started again";
	}
};

TEST_F(SessionHttp, BmpAndJpgShowTheImageTheFpgaTookAlsoAfterRestarts)
{
	// while the moving images flow, from the start on
	std::string why;
	ASSERT_TRUE(e2e::waitUntil(
		[&] {
			const auto [bmp, jpg] = images();
			return !bmpPixels(bmp, why).empty() && jpg.compare(0, 2, "\xff\xd8") == 0;
		},
		60s, kShellPoll))
		<< why << "\n" << sessionLog();

	ShellRun stop = shell("zoq_fpga_ctl img-stream 0");
	ASSERT_EQ(stop.status, 0) << stop.err;
	expectServed(1, "a posted image");
	killAndWaitRestart("zoq_ipsm_httpdb");
	expectServed(2, "after the HTTP image server was killed");
	killAndWaitRestart("zoq_ipsm_ipm");
	expectServed(3, "after the manager was killed");
}

} // namespace
} // namespace session
