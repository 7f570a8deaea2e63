// What outlives what: the device against open files, user mappings, the
// network interface and concurrent callers (remove and rebind, two readers,
// open during probe, the receive test against close and the poll).
#include "driver_fixture.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "user_memory.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

TEST_F(NetTest, RemoveWhileUpTakesTheInterfaceDownAndRebindBringsItBack)
{
	std::vector<uint8_t> f = Frame(64, 1);
	ASSERT_EQ(kstub_netdev_xmit(dev, f.data(), f.size()), 0);
	kstub_softirq_drain();	// a batch is with the FPGA

	ASSERT_EQ(Unbind(), 0);
	EXPECT_FALSE(kstub_netdev_is_up(dev));
	EXPECT_EQ(kstub_netdev_find("zoq0"), dev);	// registered until exit
	EXPECT_EQ(kstub_netdev_xmit(dev, f.data(), f.size()), -ENETDOWN);
	EXPECT_EQ(kstub_netdev_open(dev), -ENODEV);
	EXPECT_EQ(kstub_netdev_close(dev), 0);
	EXPECT_EQ(fpgaSimRegRead(sim, ZPD_REG_CPU_CTRL), 0u);

	ASSERT_EQ(Bind(), 0);
	EXPECT_EQ(fpgaSimRegRead(sim, ZPD_REG_CPU_CTRL), ZPD_CPU_CTRL_DRIVER_READY);
	ASSERT_EQ(kstub_netdev_open(dev), 0);
	FpgaFrame frames[] = { { f.data(), 64 } };
	ASSERT_EQ(fpgaSimNetRx(sim, frames, 1), 0);
	kstub_softirq_drain();
	EXPECT_EQ(Pop(), f);
	ASSERT_EQ(kstub_netdev_xmit(dev, f.data(), f.size()), 0);
	EXPECT_EQ(TakeTx(), 1);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0], f);
}

class LifetimeTest : public DriverTest {
protected:
	void SetUp() override
	{
		DriverTest::SetUp();
		Load();
		Open(O_RDWR | O_NONBLOCK);
	}

	kstub_map Map(uint32_t handle, size_t len)
	{
		kstub_map m{};
		EXPECT_EQ(kstub_cdev_mmap(file, len, handle * 4096ull, PROT_READ | PROT_WRITE, MAP_SHARED, &m), 0);
		return m;
	}
};

TEST_F(LifetimeTest, UnbindRevokesEveryUserMapping)
{
	ZpdComChanInfo img = ChanInfo(ZPD_CHAN_IMG);
	kstub_map buf = Map(img.dir[0].objHndRange[0] + 2, 0x200000);
	kstub_map tab = Map(img.dir[1].descTabHnd, 32);
	kstub_map bar = Map(BarHandle(), ZPD_BAR0_LEN);
	ASSERT_TRUE(Readable(buf.addr));

	ASSERT_EQ(Unbind(), 0);
	for (const kstub_map *m : { &buf, &tab, &bar })
		EXPECT_FALSE(Readable(m->addr));

	// the new probe's memory is reached through new mappings only
	ASSERT_EQ(Bind(), 0);
	EXPECT_FALSE(Readable(buf.addr));
	img = ChanInfo(ZPD_CHAN_IMG);
	kstub_map fresh = Map(img.dir[0].objHndRange[0] + 2, 0x200000);
	ASSERT_TRUE(Readable(fresh.addr));
	uint32_t desc[2];
	ASSERT_EQ(fpgaSimDescRead(sim, ZPD_CHAN_IMG, ZPD_DIR_F2C, 2, desc), 0);
	static_cast<uint8_t *>(kstub_bus_to_virt(desc[0], 0x200000))[100] = 0x42;
	EXPECT_EQ(static_cast<uint8_t *>(fresh.addr)[100], 0x42);
	for (kstub_map *m : { &buf, &tab, &bar, &fresh })
		kstub_cdev_munmap(m);
}

// An mmap whose operation has checked the device but whose mapping is not
// yet recorded when an unbind (and maybe the next bind) runs: it must reach
// neither the freed memory, nor the next probe's, nor the registers.
// Buffers and tables lose their memory at remove (under the lock a fault
// takes), so their handles name nothing from then on; BAR 0 keeps its
// handle until the next probe, and only the fault handler's check that the
// device is bound keeps it out without a rebind.
enum class MappedObj { ImageBuffer, DescriptorTable, Bar0 };

struct MmapGapCase {
	const char *name;
	MappedObj obj;
	size_t len;
};

const MmapGapCase kMmapGapCases[] = {
	{ "ImageBuffer", MappedObj::ImageBuffer, 0x200000 },
	{ "DescriptorTable", MappedObj::DescriptorTable, 32 },
	{ "Bar0", MappedObj::Bar0, ZPD_BAR0_LEN },
};

// Holds the mmap where the kernel would not yet have recorded the mapping
// until the test lets it go.
struct MmapGap {
	std::mutex mutex;	// guards held, released
	std::condition_variable cv;
	bool held = false;
	bool released = false;

	static void Hold(void *ctx)
	{
		auto *g = static_cast<MmapGap *>(ctx);
		std::unique_lock<std::mutex> lock(g->mutex);
		g->held = true;
		g->cv.notify_all();
		g->cv.wait(lock, [g] { return g->released; });
	}
};

class MmapGapTest : public LifetimeTest,
		    public ::testing::WithParamInterface<std::tuple<MmapGapCase, bool>> {
protected:
	void TearDown() override
	{
		kstub_set_mmap_hook(nullptr, nullptr);
		LifetimeTest::TearDown();
	}

	uint32_t Handle(MappedObj obj)
	{
		switch (obj) {
		case MappedObj::ImageBuffer:
			return ChanInfo(ZPD_CHAN_IMG).dir[0].objHndRange[0] + 2;
		case MappedObj::DescriptorTable:
			return ChanInfo(ZPD_CHAN_IMG).dir[1].descTabHnd;
		case MappedObj::Bar0:
			break;
		}
		return BarHandle();
	}
};

TEST_P(MmapGapTest, UnbindBeforeTheMappingIsRecordedLeavesItNothing)
{
	const MmapGapCase &c = std::get<0>(GetParam());
	const bool rebindInGap = std::get<1>(GetParam());
	uint32_t h = Handle(c.obj);
	MmapGap gap;
	kstub_map m{};
	int ret = 0;

	kstub_set_mmap_hook(MmapGap::Hold, &gap);
	std::thread mapper([&] { ret = kstub_cdev_mmap(file, c.len, h * 4096ull, PROT_READ | PROT_WRITE, MAP_SHARED, &m); });
	{
		std::unique_lock<std::mutex> lock(gap.mutex);
		gap.cv.wait(lock, [&] { return gap.held; });
	}
	kstub_set_mmap_hook(nullptr, nullptr);
	int unbound = Unbind();
	int bound = rebindInGap ? Bind() : 0;
	{
		std::lock_guard<std::mutex> lock(gap.mutex);
		gap.released = true;
	}
	gap.cv.notify_all();
	mapper.join();
	ASSERT_EQ(unbound, 0);
	ASSERT_EQ(bound, 0);
	if (!rebindInGap) {
		ASSERT_EQ(Bind(), 0);
	}

	EXPECT_EQ(ret, -EFAULT);
	if (ret == 0) {
		EXPECT_FALSE(Readable(m.addr));
		kstub_cdev_munmap(&m);
	}
	// the new probe's object is reached through a new mapping
	kstub_map fresh = Map(Handle(c.obj), c.len);
	ASSERT_NE(fresh.addr, nullptr);
	EXPECT_TRUE(Readable(fresh.addr));
	kstub_cdev_munmap(&fresh);
}

INSTANTIATE_TEST_SUITE_P(Objects, MmapGapTest,
			 ::testing::Combine(::testing::ValuesIn(kMmapGapCases), ::testing::Bool()),
			 [](const ::testing::TestParamInfo<std::tuple<MmapGapCase, bool>> &i) {
				 return std::string(std::get<0>(i.param).name) +
					(std::get<1>(i.param) ? "RebindInTheGap" : "");
			 });

// Open succeeds only once the probe has finished, and not after remove.
struct ProbeOpen {
	bool tried = false;
	int ret = 1;
};

void OpenOnFirstAllocation(const char *call, void *ctx)
{
	auto *p = static_cast<ProbeOpen *>(ctx);
	struct kstub_file *f = nullptr;

	if (p->tried || strcmp(call, "dma_alloc_coherent") != 0)
		return;
	p->tried = true;
	p->ret = kstub_cdev_open(ZPD_DRIVER_NAME, O_RDWR | O_NONBLOCK, &f);
	if (f)
		kstub_cdev_close(f);
}

TEST_F(DriverTest, OpenWaitsUntilTheProbeHasFinished)
{
	ProbeOpen during;
	kstub_set_might_sleep_hook(OpenOnFirstAllocation, &during);
	Load();
	kstub_set_might_sleep_hook(nullptr, nullptr);
	ASSERT_TRUE(during.tried);	// the probe allocates with the FPGA ready
	EXPECT_EQ(during.ret, -EAGAIN);

	struct kstub_file *f = nullptr;
	ASSERT_EQ(Unbind(), 0);
	EXPECT_EQ(kstub_cdev_open(ZPD_DRIVER_NAME, O_RDWR | O_NONBLOCK, &f), -EAGAIN);
	ASSERT_EQ(Bind(), 0);
	Open(O_RDWR | O_NONBLOCK);
}

// Two readers woken by one event: both reach the read lock before either
// takes the byte. The one that finds the FIFO empty must wait again.
struct ReaderMeet {
	std::mutex lock;
	std::condition_variable cond;
	bool armed = false;
	int arrived = 0;
};

thread_local bool isReader = false;

void MeetAtTheReadLock(const char *call, void *ctx)
{
	auto *m = static_cast<ReaderMeet *>(ctx);

	if (!isReader || strcmp(call, "mutex_lock") != 0)
		return;
	std::unique_lock<std::mutex> l(m->lock);
	if (!m->armed || m->arrived >= 2)
		return;
	m->arrived++;
	m->cond.notify_all();
	m->cond.wait_for(l, 2s, [m] { return m->arrived >= 2; });
}

TEST_F(LifetimeTest, TwoBlockedReadersOfOneEventNeverReadNothing)
{
	ReaderMeet meet;
	struct kstub_file *files[2] = {};
	std::atomic<long> got[2] = { { -1000 }, { -1000 } };
	uint8_t bufs[2][8] = {};

	for (auto &f : files)
		ASSERT_EQ(kstub_cdev_open(ZPD_DRIVER_NAME, O_RDWR, &f), 0);
	kstub_set_might_sleep_hook(MeetAtTheReadLock, &meet);
	std::thread readers[2];
	for (int i = 0; i < 2; i++)
		readers[i] = std::thread([&, i] {
			isReader = true;
			got[i] = kstub_cdev_read(files[i], bufs[i], sizeof(bufs[i]));
		});
	for (auto &t : readers)
		EXPECT_TRUE(Asleep(t)) << "a reader did not wait for an event";
	{
		std::lock_guard<std::mutex> l(meet.lock);
		meet.armed = true;
	}

	EXPECT_EQ(fpgaSimRaiseMsi(sim, ZPD_MSI_MSC_F2C), 1);
	ASSERT_TRUE(e2e::waitUntil([&] { return got[0] != -1000 || got[1] != -1000; }, 5s, 1ms))
		<< "no reader returned";
	int done = got[0] != -1000 ? 0 : 1;
	EXPECT_EQ(got[done].load(), 1);
	// the other one woke too (both met at the read lock), found the FIFO
	// empty and sleeps again
	EXPECT_TRUE(e2e::waitUntil(
		[&] {
			std::lock_guard<std::mutex> l(meet.lock);
			return meet.arrived >= 2;
		},
		5s, 1ms))
		<< "the other reader never woke";
	EXPECT_TRUE(Asleep(readers[1 - done])) << "the second reader did not wait again";
	EXPECT_EQ(got[1 - done].load(), -1000) << "the second reader returned";

	EXPECT_EQ(fpgaSimRaiseMsi(sim, ZPD_MSI_MSC_F2C), 1);
	for (auto &t : readers)
		t.join();
	kstub_set_might_sleep_hook(nullptr, nullptr);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(got[i].load(), 1) << "reader " << i;
		EXPECT_EQ(bufs[i][0], ZPD_EVENT_TYPE_F2C_NDA_MSC);
		kstub_cdev_close(files[i]);
	}
}

// The receive test fills receive buffers while the interface goes down and
// up and the poll passes frames up on another thread.
TEST_F(NetTest, ReceiveTestRacesNeitherCloseNorThePoll)
{
	constexpr int kRounds = 300;
	std::atomic<bool> done{ false };

	ASSERT_EQ(kstub_softirqd_start(), 0);
	std::thread tester([&] {
		for (int i = 0; i < kRounds; i++) {
			ZpdIoctlArg a{};
			EXPECT_EQ(Ioctl(ZPD_IOCTL_CMD_TEST_IRQ, a), 0);
		}
	});
	std::thread admin([&] {
		for (int i = 0; i < kRounds; i++) {
			kstub_netdev_close(dev);
			kstub_netdev_open(dev);
		}
	});
	std::thread stack([&] {
		while (!done)
			if (Pop().empty())
				std::this_thread::yield();
	});
	tester.join();
	admin.join();
	EXPECT_TRUE(kstub_netdev_is_up(dev));
	// Every poll the race left pending may have been dropped by a close;
	// once the interface stays up, a receive test must come through: its
	// three frames on top of all that the race let through, which runs to
	// its end before the count.
	kstub_softirqd_stop();
	kstub_softirq_drain();
	const uint64_t before = Stats().rx_packets;
	ASSERT_EQ(kstub_softirqd_start(), 0);
	ZpdIoctlArg a{};
	EXPECT_EQ(Ioctl(ZPD_IOCTL_CMD_TEST_IRQ, a), 0);
	e2e::waitUntil([&] { return Stats().rx_packets >= before + 3; }, 10s, 1ms);
	done = true;
	stack.join();
	kstub_softirqd_stop();
	while (!Pop().empty())
		;
	EXPECT_EQ(Stats().rx_packets, before + 3);
}

} // namespace

namespace {

// Unbind and bind over and over while other threads use the device through
// every door: nothing may touch memory the remove freed.
TEST_F(LifetimeTest, UnbindAndBindRaceNoCallerOfTheDevice)
{
	constexpr int kRounds = 20;
	std::atomic<bool> done{ false };
	struct net_device *dev = kstub_netdev_find("zoq0");
	ASSERT_NE(dev, nullptr);

	ASSERT_EQ(kstub_softirqd_start(), 0);
	std::thread ioctls([&] {
		while (!done) {
			ZpdIoctlArg a{};
			a.w[0] = ZPD_MSI_IMG_F2C;
			a.w[1] = 1;
			long r = Ioctl(ZPD_IOCTL_CMD_TEST_IRQ, a);
			EXPECT_TRUE(r == 0 || r == -EINVAL) << r;
			ZpdIoctlArg s{};
			EXPECT_EQ(Ioctl(ZPD_IOCTL_CMD_GET_STATUS_WORD, s), 0);
			uint8_t ev[8];
			kstub_cdev_read(file, ev, sizeof(ev));
		}
	});
	std::thread mappings([&] {
		while (!done) {
			ZpdIoctlArg a{};
			a.w[0] = ZPD_CHAN_MSC;
			if (Ioctl(ZPD_IOCTL_CMD_GET_COM_CHAN_INFO, a) != 0)
				continue;
			kstub_map m{};
			if (kstub_cdev_mmap(file, 0x4000, a.w[2] * 4096ull, PROT_READ | PROT_WRITE, MAP_SHARED, &m) == 0)
				kstub_cdev_munmap(&m);
			struct kstub_file *f = nullptr;
			if (kstub_cdev_open(ZPD_DRIVER_NAME, O_RDWR | O_NONBLOCK, &f) == 0)
				kstub_cdev_close(f);
		}
	});
	std::thread net([&] {
		std::vector<uint8_t> frame(64, 0x11);
		while (!done) {
			if (kstub_netdev_open(dev) == 0)
				kstub_netdev_xmit(dev, frame.data(), frame.size());
			kstub_netdev_close(dev);
		}
	});
	for (int i = 0; i < kRounds; i++) {
		ASSERT_EQ(Unbind(), 0);
		ASSERT_EQ(Bind(), 0);
	}
	done = true;
	ioctls.join();
	mappings.join();
	net.join();
	kstub_softirqd_stop();
	EXPECT_EQ(fpgaSimRegRead(sim, ZPD_REG_CPU_CTRL), ZPD_CPU_CTRL_DRIVER_READY);
}

} // namespace
