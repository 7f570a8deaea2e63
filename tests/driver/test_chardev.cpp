// Character device: events, open and read, ioctls, mmap by handle.
#include "driver_fixture.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>

#include "user_memory.h"

namespace {

// The fixture's file is non-blocking, so an empty event queue shows as -EAGAIN. Tests of blocking
// calls open a second file without O_NONBLOCK.
class ChardevTest : public DriverTest {
protected:
	void SetUp() override
	{
		DriverTest::SetUp();
		Load();
		Open(O_RDWR | O_NONBLOCK);
	}
};

TEST_F(ChardevTest, NineEventsLeaveEightBytes)
{
	// Each interrupt reports 1, handled, even the ninth, whose event finds no room.
	for (int i = 0; i < 9; i++)
		EXPECT_EQ(fpgaSimRaiseMsi(sim, ZPD_MSI_MSC_F2C), 1);
	uint8_t buf[16];
	// The buffer has room for 16, so the limit of 8 comes from the driver's queue and not from the
	// request.
	ASSERT_EQ(kstub_cdev_read(file, buf, sizeof(buf)), 8);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(buf[i], ZPD_EVENT_TYPE_F2C_NDA_MSC);
	EXPECT_EQ(kstub_cdev_read(file, buf, sizeof(buf)), -EAGAIN);
}

TEST_F(ChardevTest, OnlyEventVectorsQueueTheirNumber)
{
	// Vector 1 comes first and is read back first, so the queue keeps the order of arrival.
	// Vectors 0 and 3 are handled but queue nothing: seven interrupts leave the five bytes 1, 2,
	// 4, 5, 6.
	const unsigned int vectors[] = { 1, 0, 2, 3, 4, 5, 6 };
	for (unsigned int v : vectors)
		EXPECT_EQ(fpgaSimRaiseMsi(sim, v), 1) << "vector " << v;
	EXPECT_EQ(fpgaSimRaiseMsi(sim, 7), 0);	// not used: not handled

	uint8_t buf[8];
	ASSERT_EQ(kstub_cdev_read(file, buf, sizeof(buf)), 5);
	const uint8_t want[] = { 1, 2, 4, 5, 6 };
	EXPECT_EQ(0, memcmp(buf, want, sizeof(want)));
	// The queue is empty by now, yet a read of length 0 returns 0 and not -EAGAIN.
	EXPECT_EQ(kstub_cdev_read(file, buf, 0), 0);
	// The write reports one byte taken, whatever length it was given.
	EXPECT_EQ(kstub_cdev_write(file, buf, 100), 1);
}

TEST_F(ChardevTest, BlockingReadWokenByAppExit)
{
	// Both command words must work: the second is command 5 with the read direction bit,
	// 0x80000000 + 0x01000000 + 0x4100 + 5.
	for (unsigned int cmd : { static_cast<unsigned int>(ZPD_IOCTL_CMD_GEN_APP_EXIT), 0x81004105u }) {
		struct kstub_file *reader = nullptr;
		// Opened without O_NONBLOCK, so that its read waits.
		ASSERT_EQ(kstub_cdev_open(ZPD_DRIVER_NAME, O_RDWR, &reader), 0);
		uint8_t buf[8] = {};
		long got = 0;
		std::thread t([&] { got = kstub_cdev_read(reader, buf, sizeof(buf)); });
		// An expectation and not an assertion: returning here would destroy a thread that was not
		// joined, which ends the whole program.
		EXPECT_TRUE(Asleep(t)) << "the read did not wait for an event";
		ZpdIoctlArg a{};
		// The command goes through the fixture's file and must wake a reader on another open file.
		EXPECT_EQ(Ioctl(cmd, a), 0);
		// got and buf belong to the reader thread until this join.
		t.join();
		EXPECT_EQ(got, 1);
		EXPECT_EQ(buf[0], ZPD_EVENT_TYPE_APP_EXIT);
		kstub_cdev_close(reader);
	}
}

TEST_F(ChardevTest, SignalEndsBlockingReadWithRestart)
{
	struct kstub_file *reader = nullptr;
	ASSERT_EQ(kstub_cdev_open(ZPD_DRIVER_NAME, O_RDWR, &reader), 0);
	long got = 0;
	uint8_t buf[8];
	std::thread t([&] { got = kstub_cdev_read(reader, buf, sizeof(buf)); });
	EXPECT_TRUE(Asleep(t)) << "the read did not wait for an event";
	kstub_task_signal(static_cast<unsigned long>(t.native_handle()));
	t.join();
	EXPECT_EQ(got, -512);	// -ERESTARTSYS
	kstub_cdev_close(reader);
}

TEST_F(ChardevTest, OpenWaitsForFpgaReady)
{
	fpgaSimSetReady(sim, 0);
	struct kstub_file *f = nullptr;
	// The same FPGA state gives two results: a non-blocking open fails at once, a blocking one
	// waits.
	EXPECT_EQ(kstub_cdev_open(ZPD_DRIVER_NAME, O_RDWR | O_NONBLOCK, &f), -EAGAIN);

	int got = 0;
	std::thread t([&] { got = kstub_cdev_open(ZPD_DRIVER_NAME, O_RDWR, &f); });
	EXPECT_TRUE(Asleep(t)) << "the open did not wait for the FPGA";
	kstub_task_signal(static_cast<unsigned long>(t.native_handle()));
	t.join();
	// An interrupted open gives -EINTR, unlike the interrupted read, which gives -ERESTARTSYS.
	EXPECT_EQ(got, -EINTR);

	// With the FPGA ready again a non-blocking open succeeds, so the failed opens left nothing
	// behind that blocks it.
	fpgaSimSetReady(sim, 1);
	ASSERT_EQ(kstub_cdev_open(ZPD_DRIVER_NAME, O_RDWR | O_NONBLOCK, &f), 0);
	kstub_cdev_close(f);
}

TEST_F(ChardevTest, DeviceNodeIsPrivate)
{
	EXPECT_EQ(kstub_cdev_node_mode(ZPD_DRIVER_NAME), 0600);
}

// One ioctl call: the command word, the first three words of its block and the expected result.
struct IoctlCase {
	const char *name;
	unsigned int cmd;
	uint32_t w0, w1, w2;
	long ret;
};

// Builds a read command word: direction in bits 30 and 31, size from bit 16, type from bit 8,
// number in the low byte. IoR(1) is 0x81004101. The parameters let a case spoil one field at a
// time.
constexpr unsigned int IoR(unsigned int nr, unsigned int size = 256, char type = 'A')
{
	return (2u << 30) | (size << 16) | (static_cast<unsigned int>(type) << 8) | nr;
}
// The same layout with the write direction: IoW(31) is 0x4100411F.
constexpr unsigned int IoW(unsigned int nr, unsigned int size = 256)
{
	return (1u << 30) | (size << 16) | ('A' << 8) | nr;
}

TEST_F(ChardevTest, IoctlCommandWordsAndErrors)
{
	// A malformed word (size, type or direction) gives -EINVAL, a well-formed one with an unknown
	// number -ENOSYS. For a dump the words are handle, length and offset. In the wrapping case
	// 0xFFFFFFF8 + 0x10 is 8 in 32 bits, so a check of the plain sum would let it pass.
	const IoctlCase cases[] = {
		{ "drv info", 0x81004101, 0, 0, 0, 0 },
		{ "drv info write dir", 0x41004101, 0, 0, 0, -EINVAL },
		{ "nr 0", IoR(0), 0, 0, 0, -ENOSYS },
		{ "nr 7", IoR(7), 0, 0, 0, -ENOSYS },
		{ "nr 31", IoW(31), 0, 0, 0, -ENOSYS },
		{ "nr 36", IoW(36), 0, 0, 0, -ENOSYS },
		{ "size 128", IoR(1, 128), 0, 0, 0, -EINVAL },
		{ "size 512", IoR(1, 512), 0, 0, 0, -EINVAL },
		{ "type B", IoR(1, 256, 'B'), 0, 0, 0, -EINVAL },
		{ "no direction", (256u << 16) | ('A' << 8) | 1, 0, 0, 0, -EINVAL },
		{ "both directions", (3u << 30) | (256u << 16) | ('A' << 8) | 1, 0, 0, 0, -EINVAL },
		{ "bar 0", 0x81004102, 0, 0, 0, 0 },
		{ "bar 1", 0x81004102, 1, 0, 0, -EINVAL },
		{ "chan msc", 0x81004103, 2, 0, 0, 0 },
		{ "chan 3", 0x81004103, 3, 0, 0, -EINVAL },
		{ "cfg para", 0x81004104, 0, 0, 0, 0 },
		{ "status word", 0x81004106, 0, 0, 0, 0 },
		{ "status word write", 0x41004106, 0, 0, 0, -EINVAL },
		{ "log level", 0x41004120, 7, 0, 0, 0 },
		{ "log level read", 0x81004120, 7, 0, 0, -EINVAL },
		{ "test irq vector 7", 0x41004121, 7, 0, 0, 0 },
		{ "test irq vector 8", 0x41004121, 8, 0, 0, -EINVAL },
		{ "test irq img index 4", 0x41004121, 1, 4, 0, -EINVAL },
		{ "test irq net, zoq0 down", 0x41004121, 0, 0, 0, 0 },
		{ "dump handle 0", 0x41004123, 0, 16, 0, -EINVAL },
		{ "dump unknown handle", 0x41004123, 9999, 16, 0, -EINVAL },
		{ "dump bar at its end", 0x41004123, 1, 16, ZPD_BAR0_LEN, -EINVAL },
		{ "dump bar offset+len wraps", 0x41004123, 1, 0xFFFFFFF8u, 0x10, -EINVAL },
		{ "dump bar 1024", 0x41004123, 1, 1024, 0, 0 },
	};
	// The BAR's handle is known only at run time; dump cases write 1 in its place, and the loop
	// puts the real one in.
	uint32_t bar = BarHandle();

	for (const IoctlCase &c : cases) {
		ZpdIoctlArg a;
		// Words that a case does not set hold a pattern and not zero, so a command that depends on
		// one of them shows up.
		memset(&a, 0x5A, sizeof(a));
		a.w[0] = c.w0;
		a.w[1] = c.w1;
		a.w[2] = c.w2;
		if (c.cmd == 0x41004123 && c.w0 == 1)
			a.w[0] = bar;
		EXPECT_EQ(Ioctl(c.cmd, a), c.ret) << c.name;
	}
	uint8_t ev[8];
	// This also shows that no other case of the table left an event behind.
	EXPECT_EQ(kstub_cdev_read(file, ev, sizeof(ev)), -EAGAIN);	// vector 7: nothing
	// A null block is refused with -EINVAL, while an address that cannot be read gives -EFAULT.
	EXPECT_EQ(kstub_cdev_ioctl(file, 0x81004101, nullptr), -EINVAL);
}

TEST_F(ChardevTest, ReadCommandsFillTheirWordsAndKeepTheRest)
{
	ZpdIoctlArg a;
	memset(&a, 0x5A, sizeof(a));
	ASSERT_EQ(Ioctl(ZPD_IOCTL_CMD_GET_DRV_INFO, a), 0);
	EXPECT_EQ(a.w[0], 0u);
	EXPECT_EQ(a.w[1], 710u);
	EXPECT_EQ(a.w[2], 2u);
	// The block has 64 words, 256 bytes; the driver copies all of it in and back, so the untouched
	// words must return with their pattern.
	for (int i = 3; i < 64; i++)
		ASSERT_EQ(a.w[i], 0x5A5A5A5Au) << "word " << i;

	fpgaSimRegWrite(sim, ZPD_REG_STATUS_WORD, 0xCAFE0042);
	ASSERT_EQ(Ioctl(ZPD_IOCTL_CMD_GET_STATUS_WORD, a), 0);
	EXPECT_EQ(a.w[0], 0xCAFE0042u);

	// Word 0 selects the BAR on the way in and carries part of the answer on the way out, so it
	// must be 0 before the call.
	memset(&a, 0, sizeof(a));
	ASSERT_EQ(Ioctl(ZPD_IOCTL_CMD_GET_BAR_INFO, a), 0);
	EXPECT_NE(a.w[0], 0u);
	EXPECT_EQ(a.w[2], static_cast<uint32_t>(ZPD_BAR0_LEN));
}

TEST_F(ChardevTest, IoctlBlockThatCannotBeCopiedFails)
{
	// Two pages with the second made inaccessible give an exact boundary to place the 256-byte
	// block against.
	long page = sysconf(_SC_PAGESIZE);
	auto *p = static_cast<uint8_t *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
					      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(p, MAP_FAILED);
	ASSERT_EQ(mprotect(p + page, page, PROT_NONE), 0);

	EXPECT_EQ(kstub_cdev_ioctl(file, ZPD_IOCTL_CMD_GET_DRV_INFO, p + page), -EFAULT);
	// the block runs 100 bytes into the inaccessible page
	EXPECT_EQ(kstub_cdev_ioctl(file, ZPD_IOCTL_CMD_GET_DRV_INFO, p + page - 156), -EFAULT);
	// This block ends on the last readable byte, so it must pass: the driver may not touch
	// anything beyond 256 bytes.
	EXPECT_EQ(kstub_cdev_ioctl(file, ZPD_IOCTL_CMD_GET_DRV_INFO, p + page - 256), 0);
	munmap(p, 2 * page);
}

TEST_F(ChardevTest, AppExitCopiesNothingBackInEitherDirection)
{
	long page = sysconf(_SC_PAGESIZE);
	auto *p = static_cast<uint8_t *>(mmap(nullptr, page, PROT_READ | PROT_WRITE,
					      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(p, MAP_FAILED);
	memset(p, 0x5A, 256);
	// Reading the block still works, so a failure below can only come from writing it back.
	ASSERT_EQ(mprotect(p, page, PROT_READ), 0);	// readable block only

	// a read command writes its block back; the write fails here
	EXPECT_EQ(kstub_cdev_ioctl(file, ZPD_IOCTL_CMD_GET_DRV_INFO, p), -EFAULT);
	for (unsigned int cmd : { static_cast<unsigned int>(ZPD_IOCTL_CMD_GEN_APP_EXIT), 0x81004105u }) {
		// Success on a block that cannot be written shows that this command copies nothing back,
		// not even for the word with the read direction.
		EXPECT_EQ(kstub_cdev_ioctl(file, cmd, p), 0) << std::hex << cmd;
		uint8_t ev = 0;
		// Takes the event out, so that the second round cannot succeed on the first one's.
		ASSERT_EQ(kstub_cdev_read(file, &ev, 1), 1);
		EXPECT_EQ(ev, ZPD_EVENT_TYPE_APP_EXIT);
	}
	munmap(p, page);
}

TEST_F(ChardevTest, ImgTestInterruptHandsOverOneImage)
{
	ZpdIoctlArg a{};
	// Word 0 is the interrupt vector, word 1 the image buffer to hand over.
	a.w[0] = 1;
	a.w[1] = 2;
	// Two rounds on the same buffer, so that the sequence number can be seen to advance while the
	// rest stays the same.
	for (uint32_t seq = 1; seq <= 2; seq++) {
		ASSERT_EQ(Ioctl(ZPD_IOCTL_CMD_TEST_IRQ, a), 0);
		uint32_t desc[2];
		ASSERT_EQ(fpgaSimDescRead(sim, ZPD_CHAN_IMG, ZPD_DIR_F2C, 2, desc), 0);
		// The length sits above the low byte, which holds the owner mark: 0x200000 shifted by 8 is
		// 0x20000000.
		EXPECT_EQ(desc[1], (0x200000u << 8) | ZPD_DESC_OWNER);
		// From the low byte up, the register holds the pending mark, the sequence number, the
		// count of buffers and the index of the first one.
		uint32_t h = Hsh(ZPD_REG_IMG_F2C_HSH);
		EXPECT_EQ(h & 0xFF, ZPD_HSH_PENDING);
		EXPECT_EQ((h >> 8) & 0xFF, seq);
		EXPECT_EQ((h >> 16) & 0xFF, 1u);
		EXPECT_EQ(h >> 24, 2u);
		uint8_t ev;
		ASSERT_EQ(kstub_cdev_read(file, &ev, 1), 1);
		EXPECT_EQ(ev, ZPD_EVENT_TYPE_F2C_NDA_IMG);
	}
}

TEST_F(ChardevTest, MscTestFramesFillBuffersAndRefuseOversizedPayloads)
{
	ZpdIoctlArg a{};
	// A byte view of the same block: the identifiers are set as words, the remaining fields at
	// byte offsets.
	auto *b = reinterpret_cast<uint8_t *>(a.w);
	a.w[0] = 2;	// MID
	a.w[1] = 1;	// FID
	a.w[2] = 0;	// OID
	b[ZPD_TEST_MSC_FIRST_OFS] = 0;
	b[ZPD_TEST_MSC_COUNT_OFS] = 2;
	b[ZPD_TEST_MSC_PLL_OFS] = 4;
	memcpy(b + ZPD_TEST_MSC_DATA_OFS, "\x01\x02\x03\x04", 4);
	ASSERT_EQ(Ioctl(ZPD_IOCTL_CMD_TEST_MSC_FRAMES, a), 0);

	ZpdComChanInfo msc = ChanInfo(ZPD_CHAN_MSC);
	for (uint32_t i = 0; i < 2; i++) {
		struct kstub_map m;
		// Buffers of a channel have consecutive handles, and a handle times the page size of 4096
		// is the offset to map.
		ASSERT_EQ(kstub_cdev_mmap(file, 0x4000, (msc.dir[0].objHndRange[0] + i) * 4096ull, PROT_READ | PROT_WRITE, MAP_SHARED, &m), 0);
		// Eight bytes of header, then the four payload bytes; both buffers get the same frame.
		const uint8_t want[] = { 0xDD, 0xCC, 0xBB, 0xAA, 0x10, 0x80, 0x04, 0x00, 1, 2, 3, 4 };
		EXPECT_EQ(0, memcmp(m.addr, want, sizeof(want))) << "buffer " << i;
		kstub_cdev_munmap(&m);
	}
	uint32_t h = Hsh(ZPD_REG_MSC_F2C_HSH);
	EXPECT_EQ(h & ZPD_HSH_PENDING, ZPD_HSH_PENDING);
	// Two buffers handed over, starting at index 0.
	EXPECT_EQ((h >> 16) & 0xFF, 2u);
	EXPECT_EQ(h >> 24, 0u);
	uint8_t ev;
	// Two frames raise a single event: the last read of this test finds the queue empty.
	ASSERT_EQ(kstub_cdev_read(file, &ev, 1), 1);
	EXPECT_EQ(ev, ZPD_EVENT_TYPE_F2C_NDA_MSC);

	// a payload larger than the block carries is refused
	b[ZPD_TEST_MSC_PLL_OFS] = ZPD_TEST_MSC_DATA_MAX + 1;
	EXPECT_EQ(Ioctl(ZPD_IOCTL_CMD_TEST_MSC_FRAMES, a), -EINVAL);
	// Both bytes set make the length 65535, so the limit must hold for the full field and not just
	// for its low byte.
	b[ZPD_TEST_MSC_PLL_OFS] = 0xFF;
	b[ZPD_TEST_MSC_PLL_OFS + 1] = 0xFF;
	EXPECT_EQ(Ioctl(ZPD_IOCTL_CMD_TEST_MSC_FRAMES, a), -EINVAL);
	// A refused request must raise no event.
	EXPECT_EQ(kstub_cdev_read(file, &ev, 1), -EAGAIN);
}

TEST_F(ChardevTest, MmapByHandleMapsTheObject)
{
	struct kstub_map m;
	// Handle 0 names no object, and neither does 9999 on the next line.
	EXPECT_EQ(kstub_cdev_mmap(file, 4096, 0, PROT_READ | PROT_WRITE, MAP_SHARED, &m), -EINVAL);
	EXPECT_EQ(kstub_cdev_mmap(file, 4096, 9999 * 4096ull, PROT_READ | PROT_WRITE, MAP_SHARED, &m), -EINVAL);

	// BAR 0: uncached device memory, the live register file
	uint32_t bar = BarHandle();
	ASSERT_EQ(kstub_cdev_mmap(file, ZPD_BAR0_LEN, bar * 4096ull, PROT_READ | PROT_WRITE, MAP_SHARED, &m), 0);
	EXPECT_TRUE(m.uncached);
	// Volatile, because the simulator changes the registers behind the compiler's back. Register
	// constants are byte offsets, hence the division by 4.
	auto *regs = static_cast<volatile uint32_t *>(m.addr);
	EXPECT_EQ(regs[ZPD_REG_CPU_CTRL / 4], ZPD_CPU_CTRL_DRIVER_READY);
	fpgaSimRegWrite(sim, ZPD_REG_STATUS_WORD, 0x1234);
	EXPECT_EQ(regs[ZPD_REG_STATUS_WORD / 4], 0x1234u);
	kstub_cdev_munmap(&m);
	// The BAR maps at its own length, but a request for two pages goes past its end.
	EXPECT_EQ(kstub_cdev_mmap(file, 2 * 4096, bar * 4096ull, PROT_READ | PROT_WRITE, MAP_SHARED, &m), -EINVAL);

	// IMG F2C buffer 2 is the memory behind descriptor 2
	ZpdComChanInfo img = ChanInfo(ZPD_CHAN_IMG);
	ASSERT_EQ(kstub_cdev_mmap(file, 0x200000, (img.dir[0].objHndRange[0] + 2) * 4096ull, PROT_READ | PROT_WRITE, MAP_SHARED, &m), 0);
	EXPECT_FALSE(m.uncached);
	uint32_t desc[2];
	ASSERT_EQ(fpgaSimDescRead(sim, ZPD_CHAN_IMG, ZPD_DIR_F2C, 2, desc), 0);
	// Turns the bus address from the descriptor into a pointer, giving the view the FPGA has of
	// the buffer.
	auto *fpgaView = static_cast<uint8_t *>(kstub_bus_to_virt(desc[0], 0x200000));
	ASSERT_NE(fpgaView, nullptr);
	// The last byte of the 2 MB is used, so the mapping must reach the same memory right to its
	// end.
	fpgaView[0x1FFFFF] = 0x77;
	EXPECT_EQ(static_cast<uint8_t *>(m.addr)[0x1FFFFF], 0x77);
	EXPECT_EQ(m.shm_offset, static_cast<uint64_t>(kstub_shm_offset_of(fpgaView)));
	kstub_cdev_munmap(&m);
	// One page more than the buffer: 0x200000 + 0x1000.
	EXPECT_EQ(kstub_cdev_mmap(file, 0x201000, (img.dir[0].objHndRange[0] + 2) * 4096ull, PROT_READ | PROT_WRITE, MAP_SHARED, &m), -EINVAL);

	// NET descriptor tables have handles, NET buffers none
	ZpdComChanInfo net = ChanInfo(ZPD_CHAN_NET);
	EXPECT_EQ(net.dir[0].objHndRange[0], 0u);
	// The table is far smaller than a page, and a length of 32 bytes still maps.
	ASSERT_EQ(kstub_cdev_mmap(file, 32, net.dir[1].descTabHnd * 4096ull, PROT_READ | PROT_WRITE, MAP_SHARED, &m), 0);
	kstub_cdev_munmap(&m);
}

// Handles are 32 bits, the page offset of a 64-bit kernel is not: an
// offset of a handle plus 2^32 pages names no object, not that handle.
TEST_F(ChardevTest, MmapOffsetBeyondA32BitHandleNamesNoObject)
{
	ZpdComChanInfo img = ChanInfo(ZPD_CHAN_IMG);
	// One handle of each kind: a BAR, a data buffer and a descriptor table.
	for (uint64_t h : { uint64_t{ BarHandle() }, uint64_t{ img.dir[0].objHndRange[0] },
			    uint64_t{ img.dir[0].descTabHnd } }) {
		struct kstub_map m;
		// Both additions vanish when the page offset is cut to 32 bits, which would leave the
		// valid handle h.
		for (uint64_t above : { 1ull << 32, 1ull << 40 }) {
			EXPECT_EQ(kstub_cdev_mmap(file, 4096, (h + above) * 4096ull, PROT_READ | PROT_WRITE, MAP_SHARED, &m), -EINVAL)
				<< "handle " << h << " + " << above;
			EXPECT_EQ(m.addr, nullptr);
		}
		// The bare handle must map, or the refusals above would prove nothing about the added
		// part.
		ASSERT_EQ(kstub_cdev_mmap(file, 4096, h * 4096ull, PROT_READ | PROT_WRITE, MAP_SHARED, &m), 0) << "handle " << h;
		kstub_cdev_munmap(&m);
	}
}

// A private mapping copies pages on write, and the kernel stops (BUG) when
// a page frame goes into one: the driver refuses every private mapping,
// read-only ones too (a private mapping always has VM_MAYWRITE: it may be
// made writable later, whatever the file was opened for). A shared mapping
// of a file opened read-only has VM_SHARED cleared and still maps. A
// shared mapping that asks for its flags to be checked (as the kernel has
// had since 4.15) is a shared one, and refuses a flag the device does not
// offer, which a plain shared mapping ignores; it takes the flags every
// file takes, MAP_32BIT and the huge page sizes of 2 MB and 1 GB among them.
struct MapKindCase {
	const char *name;
	int oflags;
	int prot;
	int flags;
	int want;
};

// The huge page flags carry the base-2 logarithm of the size: 21 for 2 MB, 30 for 1 GB, 34 for 16
// GB. The last is shifted as unsigned because 34 << 26 is 2281701376, more than an int holds.
const MapKindCase kMapKinds[] = {
	{ "PrivateWritable", O_RDWR, PROT_READ | PROT_WRITE, MAP_PRIVATE, -EINVAL },
	{ "PrivateReadOnly", O_RDWR, PROT_READ, MAP_PRIVATE, -EINVAL },
	{ "PrivateReadOnlyOfReadOnlyFile", O_RDONLY, PROT_READ, MAP_PRIVATE, -EINVAL },
	{ "SharedWritable", O_RDWR, PROT_READ | PROT_WRITE, MAP_SHARED, 0 },
	{ "SharedReadOnlyOfReadOnlyFile", O_RDONLY, PROT_READ, MAP_SHARED, 0 },
	{ "SharedWritableOfReadOnlyFile", O_RDONLY, PROT_READ | PROT_WRITE, MAP_SHARED, -EACCES },
	{ "ValidatedSharedWritable", O_RDWR, PROT_READ | PROT_WRITE, MAP_SHARED_VALIDATE, 0 },
	{ "ValidatedSharedReadOnlyOfReadOnlyFile", O_RDONLY, PROT_READ, MAP_SHARED_VALIDATE, 0 },
	{ "ValidatedSharedWritableOfReadOnlyFile", O_RDONLY, PROT_READ | PROT_WRITE, MAP_SHARED_VALIDATE, -EACCES },
	{ "ValidatedSharedWithSync", O_RDWR, PROT_READ | PROT_WRITE, MAP_SHARED_VALIDATE | MAP_SYNC, -EOPNOTSUPP },
	{ "SharedIgnoresSync", O_RDWR, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_SYNC, 0 },
	// the legacy flags every file takes, checked or not
	{ "ValidatedSharedWithHuge2MB", O_RDWR, PROT_READ | PROT_WRITE,
	  MAP_SHARED_VALIDATE | (21 << MAP_HUGE_SHIFT), 0 },
	{ "ValidatedSharedWithHuge1GB", O_RDWR, PROT_READ | PROT_WRITE,
	  MAP_SHARED_VALIDATE | (30 << MAP_HUGE_SHIFT), 0 },
	{ "ValidatedSharedWithHuge16GB", O_RDWR, PROT_READ | PROT_WRITE,
	  MAP_SHARED_VALIDATE | static_cast<int>(34u << MAP_HUGE_SHIFT), -EOPNOTSUPP },
#ifdef MAP_32BIT	// x86 only
	{ "ValidatedSharedWith32Bit", O_RDWR, PROT_READ | PROT_WRITE, MAP_SHARED_VALIDATE | MAP_32BIT, 0 },
#endif
};

class MapKindTest : public ChardevTest,
		    public ::testing::WithParamInterface<MapKindCase> {};

TEST_P(MapKindTest, OnlySharedMappingsAreMade)
{
	const MapKindCase &c = GetParam();
	struct kstub_file *f = nullptr;
	// A file of its own, since the open mode is part of the case. The handles are still fetched
	// through the fixture's file: they belong to the device, not to one open file.
	ASSERT_EQ(kstub_cdev_open(ZPD_DRIVER_NAME, c.oflags | O_NONBLOCK, &f), 0);
	ZpdComChanInfo img = ChanInfo(ZPD_CHAN_IMG);
	for (uint32_t h : { BarHandle(), img.dir[0].objHndRange[0], img.dir[0].descTabHnd }) {
		struct kstub_map m;
		EXPECT_EQ(kstub_cdev_mmap(f, 4096, h * 4096ull, c.prot, c.flags, &m), c.want) << "handle " << h;
		if (c.want != 0) {
			EXPECT_EQ(m.addr, nullptr);	// nothing mapped, no page put in
			EXPECT_EQ(m.kstub_vma, nullptr);
			// A refused mapping leaves nothing to unmap.
			continue;
		}
		EXPECT_TRUE(Readable(m.addr)) << "handle " << h;
		kstub_cdev_munmap(&m);
	}
	kstub_cdev_close(f);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MapKindTest, ::testing::ValuesIn(kMapKinds),
			 [](const auto &info) { return std::string(info.param.name); });

// A munmap or mprotect of part of a mapping splits it, and the kernel
// gives the upper part the page offset of its first page. Every page left
// must still be the page of the object it was mapped as, whatever object
// the grown offset would name as a handle.
enum class SplitOp { Unmap, ReadOnly };

// The part is given in pages of a four-page mapping, so first + pages must not exceed 4.
struct SplitCase {
	const char *name;
	SplitOp op;
	size_t first, pages;	// the part acted on
};

const SplitCase kSplits[] = {
	{ "UnmapFirstPage", SplitOp::Unmap, 0, 1 },
	{ "UnmapMiddlePage", SplitOp::Unmap, 1, 1 },
	{ "UnmapUpperPages", SplitOp::Unmap, 2, 2 },
	{ "ReadOnlyFirstPage", SplitOp::ReadOnly, 0, 1 },
	{ "ReadOnlyMiddlePages", SplitOp::ReadOnly, 1, 2 },
};

// The next handles: IMG F2C buffer 1 and on; the MSC C2F descriptor table,
// then nothing.
enum class SplitObj { FirstImageBuffer, LastMscBuffer };

// Runs each split on two objects: one whose following handles name other buffers, and one near the
// end of the handles.
class SplitTest : public ChardevTest,
		  public ::testing::WithParamInterface<std::tuple<SplitObj, SplitCase>> {};

TEST_P(SplitTest, EveryPageLeftIsThePageOfItsObject)
{
	// Example: the mapping has page offset h. Unmapping page 1 leaves pages 2 and 3 as a part with
	// offset h + 2, which read as a handle would be a different image buffer.
	const SplitCase &c = std::get<1>(GetParam());
	constexpr size_t kPages = 4;
	uint32_t h;
	if (std::get<0>(GetParam()) == SplitObj::FirstImageBuffer)
		h = ChanInfo(ZPD_CHAN_IMG).dir[0].objHndRange[0];
	else
		h = ChanInfo(ZPD_CHAN_MSC).dir[1].objHndRange[1];
	struct kstub_map m;
	ASSERT_EQ(kstub_cdev_mmap(file, kPages * 4096, h * 4096ull, PROT_READ | PROT_WRITE, MAP_SHARED, &m), 0);
	auto page = [&](size_t i) { return reinterpret_cast<volatile uint32_t *>(static_cast<uint8_t *>(m.addr) + i * 4096); };
	// Each page gets a stamp of its own, so a page that shows another object or another place in
	// this one is noticed.
	for (size_t i = 0; i < kPages; i++)
		*page(i) = 0x5A000000u + i;

	int split = c.op == SplitOp::Unmap ? kstub_cdev_munmap_part(&m, c.first * 4096, c.pages * 4096)
					   : kstub_cdev_mprotect(&m, c.first * 4096, c.pages * 4096, PROT_READ);
	ASSERT_EQ(split, 0);

	for (size_t i = 0; i < kPages; i++) {
		bool unmapped = c.op == SplitOp::Unmap && i >= c.first && i < c.first + c.pages;
		// Must stay a fatal check ahead of the read below, which would crash on a page that is
		// wrongly unmapped.
		ASSERT_EQ(Readable(const_cast<uint32_t *>(page(i))), !unmapped) << "page " << i;
		if (!unmapped) {
			EXPECT_EQ(*page(i), 0x5A000000u + i) << "page " << i;
		}
	}
	// Releases what the split left of the mapping.
	kstub_cdev_munmap(&m);
}

INSTANTIATE_TEST_SUITE_P(Parts, SplitTest,
			 ::testing::Combine(::testing::Values(SplitObj::FirstImageBuffer, SplitObj::LastMscBuffer),
					    ::testing::ValuesIn(kSplits)),
			 [](const ::testing::TestParamInfo<std::tuple<SplitObj, SplitCase>> &i) {
				 // Joins both parameters into the test name; two objects and five splits make ten
				 // distinct names.
				 return std::string(std::get<0>(i.param) == SplitObj::FirstImageBuffer ? "ImageBuffer" : "LastMscBuffer") +
					std::get<1>(i.param).name;
			 });

TEST_F(ChardevTest, DumpOfBarPrintsAtMost512Bytes)
{
	ZpdIoctlArg a{};
	a.w[0] = BarHandle();
	// Twice the amount that gets printed, so the cut is the driver's own.
	a.w[1] = 1024;
	testing::internal::CaptureStderr();
	ASSERT_EQ(Ioctl(ZPD_IOCTL_CMD_DUMP_BUFFER, a), 0);
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_NE(log.find("CPU/Kernel RAM: dataLen:512 Byte"), std::string::npos);
	// 512 is 0x200: with 16 bytes to a line the last one starts at 0x1f0, and a line at 0x200
	// would be one too many.
	EXPECT_NE(log.find("\n000001f0: "), std::string::npos);
	EXPECT_EQ(log.find('\001'), std::string::npos);	// level is no text
	EXPECT_EQ(log.find("00000200: "), std::string::npos);
}

} // namespace
