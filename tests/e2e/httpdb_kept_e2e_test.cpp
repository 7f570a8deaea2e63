// The HTTP image server started again after it was killed, beside the real
// image processing manager: what its kept state names is taken back only
// when the killed run really held it, so that an image the manager is
// still processing is never handed back to the FPGA under it; and a kept
// file cut short or removed under the running server costs no buffer.
#include "vision_camera.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include "http_client.h"
#include "kept_file.h"

extern "C" {
#include "kept_state.h"
}

namespace {

using namespace e2e;
using httpdbtest::httpGet;

class HttpdbKilledBesideTheManager : public VisionCamera {
protected:
	// The killed server's kept state in its runtime directory, mapped
	// (null on failure; unmap with munmap).
	HttpdbKept *keptState()
	{
		int fd = open((dir + "/" HTTPDB_KEPT_FILE).c_str(), O_RDWR | O_CLOEXEC);
		if (fd < 0)
			return nullptr;
		void *p = mmap(nullptr, sizeof(HttpdbKept), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
		close(fd);
		return p == MAP_FAILED ? nullptr : static_cast<HttpdbKept *>(p);
	}
	// Whether the kept file is whole and names image index of that net
	// time as the one served: what a kill now leaves.
	bool keptServes(uint32_t index, uint32_t netTime)
	{
		HttpdbKept k{};
		return httpdbtest::keptFileWhole(dir + "/" HTTPDB_KEPT_FILE, &k) && k.running == 1 &&
		       k.current == httpdbKeptSlot(index, netTime);
	}
};

// Where an older server kept its state: the test's runner planted a System V
// segment there, another user's, mode 0666, with garbage.
constexpr key_t kOldKeptKey = 0x5A510003;

// That object is nothing of the server's: five kills of the server in a row,
// each while it serves an image, and every image it held is taken back by
// the next run, so acquisition goes on and the newest image is served.
TEST_F(HttpdbKilledBesideTheManager, AnotherUsersObjectInTheOldPlaceLeavesAcquisitionGoing)
{
	const int id = shmget(kOldKeptKey, 0, 0);
	ASSERT_GE(id, 0) << "run in tests/httpdb/in-ipc-ns-beside-foreign-segment";
	shmid_ds before{};
	ASSERT_EQ(shmctl(id, IPC_STAT, &before), 0);
	ASSERT_NE(before.shm_perm.uid, geteuid()) << "another user's";

	for (int kill = 1; kill <= 5; kill++) {
		uint32_t a = 0;
		ASSERT_EQ(postGrey(uint8_t(20 + kill), 600 + kill, &a).status, 0u);
		ASSERT_TRUE(holdsOnly(a)) << "kill " << kill << ": the server serves " << a;
		httpdb->kill();
		httpdb = &startModule("httpdb-" + std::to_string(kill + 1), ZOQ_E2E_HTTPDB, { "4" });
		const std::string err = httpdb->stderrText();
		EXPECT_EQ(err.find("no kept state"), std::string::npos) << err;
		EXPECT_EQ(err.find("another layout"), std::string::npos) << err;
	}
	uint32_t last = 0;
	ASSERT_EQ(postGrey(90, 700, &last).status, 0u);
	ASSERT_TRUE(holdsOnly(last)) << "every image of the killed runs is back";
	auto bmp = httpGet("/bmp");
	EXPECT_EQ(bmp.status, 200);
	EXPECT_EQ(bmp.headers["content-disposition"].rfind("inline; filename=\"700", 0), 0u)
		<< bmp.headers["content-disposition"];

	shmid_ds after{};
	ASSERT_EQ(shmctl(id, IPC_STAT, &after), 0) << "left where it was";
	EXPECT_EQ(after.shm_perm.uid, before.shm_perm.uid);
	EXPECT_EQ(after.shm_lpid, before.shm_lpid) << "nobody attached it";
	EXPECT_TRUE(stopAll());
}

// The killed run served image a. The manager, stopped, holds image b, whose
// IMG_READY waits in its queue; the kept state names b in flight with an
// image b held before, as a torn slot write of an older build left it. The
// new server takes a back, leaves b alone; the manager's run of b then
// completes with b's results and the server serves b.
TEST_F(HttpdbKilledBesideTheManager, SlotNamingTheManagersImageLeavesItToTheManager)
{
	uint32_t a = 0;
	Outputs o = postGrey(40, 501, &a);
	ASSERT_EQ(o.status, 0u);
	ASSERT_TRUE(holdsOnly(a)) << "the server serves a";
	httpdb->kill();

	ASSERT_TRUE(ipm->stop());
	const std::string raw = dir + "/grey-90.raw";
	const std::vector<uint8_t> grey(kW * kH, 90);
	std::ofstream(raw, std::ios::binary)
		.write(reinterpret_cast<const char *>(grey.data()), std::streamsize(grey.size()));
	uint32_t b = 99;
	ASSERT_EQ(zfcImgPost(ctl, ZFS_IMG_RAW, raw.c_str(), 1, ZFS_IMG_F_NETTIME, 502, &b), 0);
	ASSERT_NE(b, a);

	HttpdbKept *k = keptState();
	ASSERT_NE(k, nullptr);
	EXPECT_EQ(k->running, 1u) << "killed";
	EXPECT_EQ(k->current, httpdbKeptSlot(a, 501)) << "the image it served";
	k->inFlight = httpdbKeptSlot(b, 500);
	munmap(k, sizeof(*k));

	ChildProcess &next = startModule("httpdb-2", ZOQ_E2E_HTTPDB, { "4" });
	const std::string leftAlone = "Image[" + std::to_string(b) +
				      "] named by the kept state is not the one an earlier run held";
	EXPECT_NE(next.stderrText().find(leftAlone), std::string::npos) << next.stderrText();
	const std::vector<unsigned> held = heldImages().held;
	EXPECT_NE(std::find(held.begin(), held.end(), b), held.end()) << "b is the manager's";

	ipm->signal(SIGCONT);
	std::vector<uint8_t> block(4096);
	size_t len = 0;
	ZfcImgResult r{};
	ASSERT_EQ(zfcImgResult(ctl, 30000, &r, block.data(), block.size(), &len), 0);
	EXPECT_EQ(r.index, b);
	uint32_t secLen = 0;
	auto *out = static_cast<uint8_t *>(
		DataId_find(reinterpret_cast<IdHeader *>(block.data()), DATA_ID_RESULTS, &secLen));
	ASSERT_NE(out, nullptr);
	ASSERT_GE(secLen, 12u);
	uint16_t status = 0xFFFF, meanGrey = 0;
	int32_t netTime = 0;
	std::memcpy(&status, out, 2);
	std::memcpy(&netTime, out + 4, 4);
	std::memcpy(&meanGrey, out + 8, 2);
	EXPECT_EQ(status, 0u);
	EXPECT_EQ(netTime, 502);
	EXPECT_EQ(meanGrey, 90u) << "the manager ran on b's own image";

	// the server took b over and gave a back; b is still the camera's
	ASSERT_TRUE(holdsOnly(b));
	auto bmp = httpGet("/bmp");
	EXPECT_EQ(bmp.status, 200);
	EXPECT_EQ(bmp.headers["content-disposition"].rfind("inline; filename=\"502", 0), 0u)
		<< bmp.headers["content-disposition"];
	EXPECT_EQ(bmp.body.substr(kPixelOffset), std::string(kW * kH, char(90)));
	EXPECT_TRUE(stopAll());
}

// A program of the server's user cuts the server's kept file short or
// removes it while the camera runs, and the server is killed (SIGKILL) once
// it has written the file anew; five rounds. Each time the next run takes
// back the image the killed one served and serves it: the camera holds one
// buffer, and acquisition goes on.
class HttpdbKeptFileDamaged : public HttpdbKilledBesideTheManager,
			      public ::testing::WithParamInterface<httpdbtest::KeptDamage> {
};

TEST_P(HttpdbKeptFileDamaged, ThenAKillLosesNoImageBuffer)
{
	const std::string path = dir + "/" HTTPDB_KEPT_FILE;
	for (int round = 1; round <= 5; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		const uint32_t netTime = 800 + round;
		uint32_t a = 0;
		ASSERT_EQ(postGrey(uint8_t(30 + round), netTime, &a).status, 0u);
		ASSERT_TRUE(holdsOnly(a)) << "the server serves " << a;
		ASSERT_EQ(GetParam().damage(path), 0) << strerror(errno);
		EXPECT_TRUE(httpdb->waitForStderr(GetParam().line, kMustCome))
			<< httpdb->stderrText();
		EXPECT_TRUE(waitUntil([&] { return keptServes(a, netTime); }, kMustCome))
			<< "the file was not written anew";

		httpdb->kill();
		httpdb = &startModule("httpdb-" + std::to_string(round + 1), ZOQ_E2E_HTTPDB, { "4" });
		ASSERT_TRUE(holdsOnly(a)) << "buffers in use after the kill";
		auto bmp = httpGet("/bmp");
		ASSERT_EQ(bmp.status, 200) << "the killed run's image is not served";
		EXPECT_EQ(bmp.headers["content-disposition"].rfind(
				  "inline; filename=\"" + std::to_string(netTime), 0),
			  0u)
			<< bmp.headers["content-disposition"];
	}
	uint32_t last = 0;
	ASSERT_EQ(postGrey(90, 900, &last).status, 0u);
	ASSERT_TRUE(holdsOnly(last)) << "every image of the killed runs is back";
	EXPECT_TRUE(stopAll());
}

INSTANTIATE_TEST_SUITE_P(Damages, HttpdbKeptFileDamaged,
			 ::testing::Values(httpdbtest::kKeptCutToNothing, httpdbtest::kKeptRemoved),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
