// Library start-up (ipsLibInit) against the simulated driver, in a private
// IPC namespace so that the broker's queues exist only when a test makes
// them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <fcntl.h>
#include <mqueue.h>
#include <sys/resource.h>

#include "ips_lib.h"
#include "ips_lib_data.h"
#include "sim_fixture.h"

namespace {

class LibInit : public ::testing::Test {
protected:
	void configure()
	{
		IpsModuleCfg cfg{};
		strcpy(cfg.name, "TST");
		cfg.moduleId = 3;
		ASSERT_EQ(ipsLibConfigure(5, cfg), 0);
	}

	// ipsLibInit with its log lines.
	int init(std::string *log)
	{
		::testing::internal::CaptureStderr();
		int r = ipsLibInit();
		*log = ::testing::internal::GetCapturedStderr();
		return r;
	}

	void makeBrokerQueues()
	{
		// queue memory counts per user across namespaces, and parallel
		// tests of other components use it too
		struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
		setrlimit(RLIMIT_MSGQUEUE, &unlimited);
		struct mq_attr a{};
		a.mq_maxmsg = 256;
		a.mq_msgsize = 128;
		for (const char *n : {"/RXMQ_MBR", "/TXMQ_MBR"}) {
			mqd_t q = mq_open(n, O_CREAT | O_RDONLY, 0666, &a);
			ASSERT_NE(q, (mqd_t)-1) << n << ": " << strerror(errno);
			mq_close(q);
		}
	}

	void TearDown() override
	{
		mq_unlink("/RXMQ_MBR");
		mq_unlink("/TXMQ_MBR");
	}
};

TEST_F(LibInit, AcceptsTheDriverAndMapsChannelsAndBar0)
{
	SimDaemon sim;
	ASSERT_TRUE(sim.running());
	makeBrokerQueues();
	configure();
	std::string log;
	ASSERT_EQ(init(&log), 0) << log;
	EXPECT_NE(log.find("Open Z&Q PCIe Driver /dev/zoq_pcie_drv Ver:0.710.2"),
		  std::string::npos) << log;

	IPS_COM_DIR imgDir[2];
	ASSERT_EQ(ipsGetComDir(IPS_COM_CHAN_IMG, imgDir), 0);
	EXPECT_EQ(imgDir[0].num, 4u);
	EXPECT_STREQ(imgDir[1].name, "IMG.C2F");
	IpsPcieMapInfo map{};
	ASSERT_EQ(ipsGetPcieMapInfo(&map), 0);
	ASSERT_NE(map.barAddr, nullptr);

	// the model's image lands where the library mapped it
	auto *cpu = static_cast<uint8_t *>(map.barAddr) + ZPD_REG_CPU_CTRL;
	store32(cpu, load32(cpu) | ZPD_CPU_CTRL_VIS_READY);
	uint32_t idx = 0;
	ASSERT_EQ(zfcImgPost(sim.ctl(), ZFS_IMG_PATTERN, nullptr, 1,
			     ZFS_IMG_F_NETTIME, 4242, &idx), 0);
	EXPECT_EQ(load32(imgDir[0].buf[idx].addr + 2560), 4242u);
	ipsLibExit();
}

TEST_F(LibInit, WithoutTheDaemonTheDriverIsNotLoaded)
{
	useSocket("/tmp/zfs-test-no-such-daemon.sock");
	configure();
	std::string log;
	EXPECT_EQ(init(&log), 1);
	EXPECT_NE(log.find("Z&Q PCIe driver is not loaded"), std::string::npos)
		<< log;
	ipsLibExit();
}

TEST_F(LibInit, MissingBrokerQueuesFailAfterTheMappings)
{
	SimDaemon sim;
	ASSERT_TRUE(sim.running());
	configure();
	std::string log;
	EXPECT_EQ(init(&log), 1);
	EXPECT_NE(log.find("mq_open(MBR RX MQ) Message Broker must already be running"),
		  std::string::npos) << log;

	IPS_COM_DIR msc[2];
	ASSERT_EQ(ipsGetComDir(IPS_COM_CHAN_MSC, msc), 0);
	EXPECT_NE(msc[1].buf[msc[1].num - 1].addr, nullptr);
	IpsPcieMapInfo map{};
	ipsGetPcieMapInfo(&map);
	ASSERT_NE(map.barAddr, nullptr);
	// this daemon's registers, though the program met another one before
	ASSERT_EQ(zfcRegWrite(sim.ctl(), ZPD_REG_EWM_MESSAGE, 0x600DF00Du,
			      0xFFFFFFFFu, nullptr), 0);
	EXPECT_EQ(load32(static_cast<uint8_t *>(map.barAddr) + ZPD_REG_EWM_MESSAGE),
		  0x600DF00Du);
	ipsLibExit();
}

} // namespace
