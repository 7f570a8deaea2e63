// The control tool as a person uses it against a daemon of its own: its
// refusals in words, the blob scene, the buffers the camera holds and the
// newest result block. The test plays the CPU side through registers only.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "fpga_model.h"
#include "sim_fixture.h"
#include "zoq_pcie_drv_ioctl.h"

namespace {

struct CtlRun {
	int status = -1;
	std::string out;	// stdout and stderr
};

CtlRun ctl(const std::string &args)
{
	CtlRun r;
	std::string cmd = std::string(ZFS_CTL_PATH) + " " + args + " 2>&1";
	FILE *p = popen(cmd.c_str(), "r");
	if (!p)
		return r;
	std::array<char, 512> buf;
	size_t n;
	while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
		r.out.append(buf.data(), n);
	int st = pclose(p);
	r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
	return r;
}

std::string hexArg(uint32_t v)
{
	char b[16];
	snprintf(b, sizeof(b), "0x%x", v);
	return b;
}

TEST(ControlTool, TellsWhyTheCameraTakesNoImageAndCountsHeldBuffers)
{
	SimDaemon sim;
	ASSERT_TRUE(sim.running());
	const std::string cpuCtrl = hexArg(ZPD_REG_CPU_CTRL), hsh = hexArg(ZPD_REG_IMG_F2C_HSH);
	const std::string vis = hexArg(ZPD_CPU_CTRL_VIS_READY), pending = hexArg(ZPD_HSH_PENDING);

	struct Step {
		std::string args;
		int status;
		std::string says;	// in the output; empty: no check
	} steps[] = {
		{ "img-post", 1, "img-post: the camera does not take images now (visReady is clear" },
		{ "img-stream 5 blobs", 0, "" },
		{ "img-stream 0", 0, "" },
		{ "img-post sunset", 2, "image source is pattern, blobs, bmp FILE or raw FILE, not 'sunset'" },
		{ "img-last", 1, "img-last: no result block has come back yet" },
		{ "reg-write " + cpuCtrl + " " + vis + " " + vis, 0, "" },
		// the camera takes each image (pending cleared) but keeps its buffer
		{ "img-post blobs", 0, "index 0" },
		{ "reg-write " + hsh + " 0 " + pending, 0, "" },
		{ "img-post", 0, "index 1" },
		{ "reg-write " + hsh + " 0 " + pending, 0, "" },
		{ "stats", 0, "images 2 refused 1 results 0 answers 0 app-exit re-raised 0 held 2" },
		{ "img-post blobs", 0, "index 2" },
		// pending still set: the image goes back unseen
		{ "img-post blobs", 1, "img-post: the camera did not take the last image within 1 s" },
		{ "reg-write " + hsh + " 0 " + pending, 0, "" },
		{ "img-post", 0, "index 3" },
		{ "reg-write " + hsh + " 0 " + pending, 0, "" },
		{ "img-post", 1, "img-post: all 4 image buffers are held by the camera" },
		{ "stats", 0, "images 4 refused 3 results 0 answers 0 app-exit re-raised 0 held 4" },
	};
	for (auto &s : steps) {
		CtlRun r = ctl(s.args);
		EXPECT_EQ(r.status, s.status) << s.args << ": " << r.out;
		if (!s.says.empty()) {
			EXPECT_NE(r.out.find(s.says), std::string::npos) << s.args << ": " << r.out;
		}
	}
}

// Connected bright areas of one tile, by scanning for disc rows.
unsigned discsInTile(const std::vector<uint8_t> &px, unsigned width, unsigned tx, unsigned ty)
{
	unsigned discs = 0;
	bool inDisc = false;
	for (unsigned y = ty; y < ty + 48; y++) {
		bool bright = false;
		for (unsigned x = tx; x < tx + 64; x++)
			bright |= px[y * width + x] == 255;
		discs += bright && !inDisc;
		inDisc = bright;
	}
	return discs;
}

TEST(BlobScene, DiscsMoveAndChangeInNumberOnARampThatIsBlackTopLeft)
{
	const unsigned w = 640, h = 480;
	std::vector<uint8_t> px(w * h), next(w * h);
	std::set<unsigned> counts;
	for (uint32_t frame = 0; frame < 40; frame++) {
		fpgaImageBlobs(px.data(), w, h, frame);
		unsigned n = discsInTile(px, w, 0, 0);
		EXPECT_EQ(n, 1 + (frame / 8) % 4) << frame;
		EXPECT_EQ(discsInTile(px, w, 320, 240), n) << "every tile alike, frame " << frame;
		counts.insert(n);
		// the top-left tile is black but for its discs
		for (unsigned y = 0; y < 48; y++)
			for (unsigned x = 0; x < 64; x++)
				ASSERT_TRUE(px[y * w + x] == 0 || px[y * w + x] == 255) << x << "," << y;
		// discs stay inside columns 8..55, rows 9..39 of their tile
		for (unsigned y = 0; y < 48; y++)
			for (unsigned x = 0; x < 64; x++)
				if (px[y * w + x] == 255) {
					ASSERT_TRUE(x >= 8 && x <= 55 && y >= 9 && y <= 39) << x << "," << y;
				}
	}
	EXPECT_EQ(counts.size(), 4u);

	// one frame later the first disc (row 12) has moved two pixels right
	fpgaImageBlobs(px.data(), w, h, 3);
	fpgaImageBlobs(next.data(), w, h, 4);
	auto left = [&](const std::vector<uint8_t> &p) {
		for (unsigned x = 0; x < 64; x++)
			if (p[12 * w + x] == 255)
				return x;
		return 999u;
	};
	EXPECT_EQ(left(next), left(px) + 2);
	// behind the discs the ramp rises to the bottom-right corner
	EXPECT_GT(px[(h - 1) * w + (w - 1)], 100);
	EXPECT_LT(px[(h - 1) * w + (w - 1)], 255);
}

} // namespace
