/*
 * Brings the driver module up against a simulated FPGA and takes it down again around each test. A
 * test may change cfg until Load, which creates the FPGA from it and runs the module's init; Open
 * then provides the file that the ioctl helpers work on. The sim, file and loaded members record
 * how far a test got, and TearDown undoes only that much. NetTest goes on to an opened zoq0 and
 * moves frames between the network calls and the FPGA.
 */
#include "driver_fixture.h"

#include <fcntl.h>

#include "wait_until.h"

bool Asleep(std::thread &t, std::chrono::milliseconds timeout)
{
	auto id = static_cast<unsigned long>(t.native_handle());
	return e2e::waitUntil([id] { return kstub_task_sleeping(id) != 0; }, timeout,
			      std::chrono::milliseconds(1));
}

void DriverTest::SetUp()
{
	fpgaSimDefaultConfig(&cfg);
	kstub_set_delay_scale(1);	// probe polls and the exit sleep
}

void DriverTest::TearDown()
{
	if (loaded)
		Unload();
	if (file)
		kstub_cdev_close(file);
	file = nullptr;
	if (sim)
		fpgaSimDestroy(sim);
	kstub_reset();
}

void DriverTest::Load(int expectInit)
{
	sim = fpgaSimCreate(&cfg);
	ASSERT_NE(sim, nullptr);
	// Set before init runs, so cleanup_module is called later even when a test expects init to
	// fail.
	loaded = true;
	ASSERT_EQ(init_module(), expectInit);
}

void DriverTest::Unload()
{
	// The file is closed before the module that serves it is cleaned up; the cleared pointer keeps
	// TearDown from closing it again.
	if (file)
		kstub_cdev_close(file);
	file = nullptr;
	cleanup_module();
	loaded = false;
}

void DriverTest::Open(int flags)
{
	ASSERT_EQ(kstub_cdev_open(ZPD_DRIVER_NAME, flags, &file), 0);
}

long DriverTest::Ioctl(unsigned int cmd, ZpdIoctlArg &arg)
{
	return kstub_cdev_ioctl(file, cmd, &arg);
}

ZpdComChanInfo DriverTest::ChanInfo(unsigned int chan)
{
	ZpdIoctlArg a{};
	ZpdComChanInfo info{};

	a.w[0] = chan;
	EXPECT_EQ(Ioctl(ZPD_IOCTL_CMD_GET_COM_CHAN_INFO, a), 0);
	// The reply overwrites the request in the same block, including the channel number in word 0.
	memcpy(&info, a.w, sizeof(info));
	return info;
}

uint32_t DriverTest::BarHandle()
{
	ZpdIoctlArg a{};

	EXPECT_EQ(Ioctl(ZPD_IOCTL_CMD_GET_BAR_INFO, a), 0);
	return a.w[3];
}

void NetTest::SetUp()
{
	DriverTest::SetUp();
	Load();
	Open(O_RDWR | O_NONBLOCK);
	dev = kstub_netdev_find("zoq0");
	ASSERT_NE(dev, nullptr);
	ASSERT_EQ(kstub_netdev_open(dev), 0);
}

struct kstub_net_stats NetTest::Stats()
{
	struct kstub_net_stats s {};

	kstub_netdev_stats(dev, &s);
	return s;
}

int NetTest::TakeTx()
{
	kstub_softirq_drain();	// the tasklet hands the batch over
	// The lambda captures nothing, so it converts to a plain function pointer; the vector reaches
	// it through ctx.
	int n = fpgaSimNetTxTake(
		sim,
		[](void *ctx, const void *data, uint32_t len) {
			auto *v = static_cast<std::vector<std::vector<uint8_t>> *>(ctx);
			const auto *p = static_cast<const uint8_t *>(data);
			v->emplace_back(p, p + len);
		},
		&sent);
	kstub_softirq_drain();	// completion releases the entries
	return n;
}

std::vector<uint8_t> NetTest::Frame(size_t len, uint8_t seed)
{
	std::vector<uint8_t> f(len);

	// The pattern wraps at 256: with seed 250, byte 6 is 0.
	for (size_t i = 0; i < len; i++)
		f[i] = static_cast<uint8_t>(seed + i);
	if (len >= 14) {
		f[12] = 0x08;	// IPv4
		f[13] = 0x00;
	}
	return f;
}

std::vector<uint8_t> NetTest::Pop(uint16_t *proto)
{
	std::vector<uint8_t> buf(4096);
	long n = kstub_netdev_rx_pop(dev, buf.data(), buf.size(), proto);

	// A negative result becomes an empty vector, so callers do not see the error code.
	buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
	return buf;
}
