// Library start-up without the driver, the MSC buffer size floor, and the
// driver services before and after set-up.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ips_internal.h"
#include "ips_lib_data.h"
#include "ips_lib_testing.h"
#include "lib_fixture.h"
#include "queue_helpers.h"
#include "stderr_capture.h"

namespace {

bool contains(const std::string &s, const std::string &part)
{
	return s.find(part) != std::string::npos;
}

// Start-up must give up with a single error line and leave the library uninitialised, without a
// descriptor. The test is skipped where a driver device exists, because start-up could then get
// further.
TEST(LibInit, FailsAtOnceWithoutDriverDevice)
{
	ASSERT_EQ(0, configureLib(1, "SYS", 1));
	if (access("/dev/" ZPD_DRIVER_NAME, F_OK) == 0)
		GTEST_SKIP() << "a driver device exists on this machine";
	StreamCapture err;
	EXPECT_EQ(1, ipsLibInit());
	std::string log = err.take();
	EXPECT_EQ(0u, log.find("<3>[")) << log;
	EXPECT_TRUE(contains(log, ":SYS]:ipsLibInit(Z&Q PCIe driver is not loaded) \n")) << log;
	// The last newline and the first one are both the final character, so there is exactly one
	// line.
	EXPECT_EQ(log.rfind('\n'), log.size() - 1);	// one line only
	EXPECT_EQ(log.find('\n'), log.size() - 1);
	EXPECT_EQ(0, ipsGetLibData()->initialised);
	EXPECT_EQ(0, ipsGetDrvFd());
}

// The services have to be callable before start-up: queries hand out zeroes, and whatever needs
// the driver or a queue reports failure.
TEST(LibInit, ServicesBeforeInitGiveZeroesAndRefusals)
{
	ASSERT_EQ(0, configureLib(1, "IPM", 2));
	IpsPcieMapInfo info;
	// Filled with a pattern, so the zeroes checked below must have been written by the call.
	std::memset(&info, 0xA5, sizeof(info));
	EXPECT_EQ(0, ipsGetPcieMapInfo(&info));
	EXPECT_EQ(0u, info.reserved[0]);
	EXPECT_EQ(0u, info.reserved[1]);
	EXPECT_EQ(0u, info.barLen);
	EXPECT_EQ(nullptr, info.barAddr);

	// no driver descriptor: the read fails and leaves zeroes
	ZpdDrvCfgPara cfg;
	std::memset(&cfg, 0xA5, sizeof(cfg));
	// Although the read fails, the structure has to be cleared, so that a caller who ignores the
	// result does not work with old bytes.
	EXPECT_EQ(1, ipsDrvGetCfgPara(&cfg));
	EXPECT_EQ(0u, cfg.version);
	EXPECT_EQ(0u, cfg.fpgaPara);
	EXPECT_EQ(0, ipsDrvCfgPrint(&cfg));

	uint32_t major = 9, minor = 9, patch = 9;
	ipsGetDrvVersion(&major, &minor, &patch);
	EXPECT_EQ(0u, major + minor + patch);

	// sends before start-up fail cleanly
	IpsMsg m = {};
	m.hdr.eType = IPS_EVENT_TYPE_APPLY_VP;
	StreamCapture err;
	EXPECT_NE(0, ipsMsgTxNoBlocking(ipsGetMbrRxMq(), &m, 8));
	EXPECT_EQ(1, ipsModuleRegister(2, "/RXMQ_IPM"));
}

// The same call is made first as module IPM and then as MBR. Only the broker gets as far as the
// ioctl, and only the broker is told the stored descriptor.
TEST(LibInit, AppExitOnlyForBrokerAndDescriptorOnlyForBroker)
{
	ASSERT_EQ(0, configureLib(1, "IPM", 2));
	// Any nonzero value will do: ipsGetDrvFd must answer 0 for this module although 42 is stored.
	ipsGetLibData()->drvFd = 42;	// as if open
	EXPECT_EQ(1, ipsDrvGenAppExit());
	EXPECT_EQ(0, ipsGetDrvFd());

	ASSERT_EQ(0, configureLib(1, "MBR", 0));
	ipsGetLibData()->drvFd = -1;	// a broker whose descriptor is bad
	// the system's answer (qemu-user refuses every ioctl it does not know
	// with ENOSYS before it looks at the descriptor)
	ZpdIoctlArg arg = {};
	// The test makes the same failing ioctl itself and expects the library to log that very error
	// text, so the check holds wherever the system answers differently.
	ASSERT_NE(0, ioctl(-1, ZPD_IOCTL_CMD_GEN_APP_EXIT, &arg));
	// Copied at once, before a later call can change errno or the buffer behind strerror.
	const std::string why = strerror(errno);
	StreamCapture err;
	EXPECT_EQ(1, ipsDrvGenAppExit());
	EXPECT_TRUE(contains(err.take(), "ipsDrvGenAppExit(ZPD_IOCTL_CMD_GEN_APP_EXIT: " + why + ")"));
	EXPECT_EQ(-1, ipsGetDrvFd());
	// The library data is shared by the tests in this program, so the bad descriptor must not stay
	// behind.
	ipsGetLibData()->drvFd = 0;
}

// Holds the memory behind a channel set-up. The set-up stores plain pointers into these vectors
// and into bar, so the object must live as long as the library uses the channels.
struct Channels {
	std::vector<uint8_t> imgF2c, imgC2f, mscF2c, mscC2f;
	std::vector<uint32_t> imgC2fDesc;
	uint32_t bar[16] = {};
	IpsLibTestSetup s;

	// Each vector is number times size: 4 * 256 and 2 * 512 bytes for the image directions, and 8
	// buffers of the given size for each MSC direction.
	Channels(uint32_t mscSize)
		: imgF2c(4 * 256), imgC2f(2 * 512), mscF2c(8 * mscSize), mscC2f(8 * mscSize),
		  imgC2fDesc(4)
	{
		std::memset(&s, 0, sizeof(s));
		s.img[0] = {4, 256, imgF2c.data(), nullptr};
		// Image C2F is the one direction given a descriptor table; the test of the directories
		// looks for it in dmaDir.
		s.img[1] = {2, 512, imgC2f.data(), imgC2fDesc.data()};
		s.msc[0] = {8, mscSize, mscF2c.data(), nullptr};
		s.msc[1] = {8, mscSize, mscC2f.data(), nullptr};
		s.barAddr = bar;
		s.barLen = sizeof(bar);
		s.mbrRxMq = 11;
		s.mbrTxMq = 12;
		s.drvVersion[0] = 0;
		s.drvVersion[1] = 710;
		s.drvVersion[2] = 2;
		s.fpgaPara = 0xBEEF;
	}
};

// The limit is checked for each direction separately and is exact: 16384 passes in the set-up test
// below, while 16383 in C2F alone is refused here.
TEST(LibInit, RefusesMscBuffersBelowSixteenKiB)
{
	ASSERT_EQ(0, configureLib(1, "SYS", 1));
	Channels small(8192);
	StreamCapture err;
	EXPECT_EQ(1, ipsLibTestSetupChannels(&small.s));
	EXPECT_TRUE(contains(err.take(),
			     "ipsLibTestSetupChannels(MSC buffers too small: F2C 8192, C2F 8192 bytes, at least 16384 required) \n"));
	EXPECT_EQ(0, ipsGetLibData()->initialised);

	Channels oneSmall(16384);
	oneSmall.s.msc[1].size = 16383;
	EXPECT_EQ(1, ipsLibTestSetupChannels(&oneSmall.s));

	Channels tooMany(16384);
	// Only the number is raised; the storage stays at 4 * 256 bytes, so the set-up has to be
	// refused before the buffers are used.
	tooMany.s.img[0].num = 129;
	EXPECT_EQ(1, ipsLibTestSetupChannels(&tooMany.s));
}

// After a set-up with caller-supplied memory, the directories, driver configuration, queues and
// mapping must read as they would after a real start-up.
TEST(LibInit, SetupFillsDirectoriesAsStartUpDoes)
{
	ASSERT_EQ(0, configureLib(1, "IPM", 2));
	Channels ch(16384);
	ASSERT_EQ(0, ipsLibTestSetupChannels(&ch.s));

	IPS_COM_DIR img[2], msc[2];
	ASSERT_EQ(0, ipsGetComDir(IPS_COM_CHAN_IMG, img));
	ASSERT_EQ(0, ipsGetComDir(IPS_COM_CHAN_MSC, msc));
	EXPECT_STREQ("IMG.F2C", img[0].name);
	EXPECT_STREQ("IMG.C2F", img[1].name);
	EXPECT_STREQ("MSC.F2C", msc[0].name);
	EXPECT_STREQ("MSC.C2F", msc[1].name);
	EXPECT_EQ(4u, img[0].num);
	EXPECT_EQ(256u, img[0].size);
	// Buffers lie back to back, so buffer 3 starts 3 * 256 = 768 bytes into the block. Entry 4,
	// the first one beyond the number in use, stays null.
	EXPECT_EQ(ch.imgF2c.data() + 3 * 256, img[0].buf[3].addr);
	EXPECT_EQ(3u, img[0].buf[3].index);
	EXPECT_EQ(256u, img[0].buf[3].size);
	EXPECT_EQ(nullptr, img[0].buf[4].addr);
	EXPECT_EQ(nullptr, img[0].pComCrtl);
	EXPECT_EQ(ch.mscC2f.data() + 7 * 16384, msc[1].buf[7].addr);

	const IpsLibData *d = ipsGetLibData();
	// dmaDir must be a byte-for-byte copy of the image C2F directory, including its descriptor
	// table.
	EXPECT_EQ(0, std::memcmp(&d->dmaDir, &img[1], sizeof(IPS_COM_DIR)));
	EXPECT_EQ(ch.imgC2fDesc.data(), d->dmaDir.descTab);
	EXPECT_EQ(1u, d->drvCfg.version);
	EXPECT_EQ(8u, d->drvCfg.mscC2fNum);
	EXPECT_EQ(512u, d->drvCfg.imgC2fSize);
	EXPECT_EQ(0xBEEFu, d->drvCfg.fpgaPara);
	EXPECT_EQ(1, d->initialised);
	EXPECT_EQ((mqd_t)11, ipsGetMbrRxMq());
	EXPECT_EQ((mqd_t)12, ipsGetMbrTxMq());

	IpsPcieMapInfo info;
	ipsGetPcieMapInfo(&info);
	EXPECT_EQ(ch.bar, info.barAddr);
	EXPECT_EQ(sizeof(ch.bar), info.barLen);

	uint32_t major, minor, patch;
	ipsGetDrvVersion(&major, &minor, &patch);
	EXPECT_EQ(710u, minor);
	EXPECT_EQ(2u, patch);

	IPS_COM_DIR untouched[2];
	// The pattern shows that a refused channel, 0 or 3, leaves the caller's directories alone.
	std::memset(untouched, 0x5A, sizeof(untouched));
	for (unsigned chan : {0u, 3u}) {
		EXPECT_EQ(1, ipsGetComDir(chan, untouched));
		EXPECT_EQ(0x5A, reinterpret_cast<uint8_t *>(untouched)[0]);
	}
	EXPECT_EQ(0, ipsLibExit());
	EXPECT_EQ(0, ipsGetLibData()->initialised);
}

} // namespace

namespace {

struct VersionCase {
	uint32_t major, minor, patch;
	bool accepted;
};

class DrvVersion : public ::testing::TestWithParam<VersionCase> {};

// Versions are compared by major and minor only: 0.710.2 passes although the message names
// 0.710.0, 0.709.13 passes as older, and 1.0.0 fails on its major number.
TEST_P(DrvVersion, AcceptsMajorZeroWithMinorAtMost710)
{
	const VersionCase &c = GetParam();
	const uint32_t v[3] = {c.major, c.minor, c.patch};
	ASSERT_EQ(0, configureLib(1, "SYS", 1));
	StreamCapture err;
	EXPECT_EQ(c.accepted ? 0 : 1, ipsDrvVersionCheck(v));
	std::string log = err.take();
	if (c.accepted) {
		// An accepted version must log nothing at all.
		EXPECT_EQ("", log);
	} else {
		char line[128];
		snprintf(line, sizeof(line),
			 ":SYS]:ipsLibInit(Invalid Z&Q PCIe driver version: required:0.710.0 actual:%u.%u.%u) \n",
			 c.major, c.minor, c.patch);
		EXPECT_TRUE(contains(log, line)) << log;
	}
}

INSTANTIATE_TEST_SUITE_P(
	Versions, DrvVersion,
	::testing::Values(VersionCase{0, 710, 2, true}, VersionCase{0, 710, 0, true},
			  VersionCase{0, 709, 13, true}, VersionCase{0, 42, 7, true},
			  VersionCase{0, 711, 0, false}, VersionCase{1, 710, 0, false},
			  VersionCase{1, 0, 0, false}));

} // namespace
