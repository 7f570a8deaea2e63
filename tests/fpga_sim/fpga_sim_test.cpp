// The simulated FPGA and driver as programs see them through the preload
// library: device, mappings, events, and the FPGA model's hand-overs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fpga_data.h"
#include "sim_fixture.h"
#include "zoq_pcie_drv_ioctl.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kWidth = 64, kHeight = 48;

class Device : public ::testing::Test {
protected:
	SimDaemon sim;
	int fd = -1;
	MappedDir img[2], msc[2];
	uint8_t *bar = nullptr;
	uint32_t barLen = 0;

	void SetUp() override
	{
		ASSERT_TRUE(sim.running());
		fd = open(ZPD_DEVICE_PATH, O_RDWR);
		ASSERT_GE(fd, 0) << strerror(errno);
		ASSERT_TRUE(mapChannel(fd, ZPD_CHAN_IMG, img));
		ASSERT_TRUE(mapChannel(fd, ZPD_CHAN_MSC, msc));
		bar = mapBar0(fd, &barLen);
		ASSERT_NE(bar, nullptr);
		ASSERT_EQ(zfcImgGeometry(sim.ctl(), kWidth, kHeight), 0);
	}

	void TearDown() override
	{
		unmapChannel(img);
		unmapChannel(msc);
		if (bar)
			munmap(bar, barLen);
		if (fd >= 0)
			close(fd);
	}

	uint32_t *reg(uint32_t off) { return reinterpret_cast<uint32_t *>(bar + off); }

	void setVisReady(bool on)
	{
		uint32_t v = load32(reg(ZPD_REG_CPU_CTRL));
		store32(reg(ZPD_REG_CPU_CTRL), on ? v | ZPD_CPU_CTRL_VIS_READY
						  : v & ~ZPD_CPU_CTRL_VIS_READY);
	}

	// The event bytes of the next read that finds some, within a
	// time-out (the device's poll tells nothing, so non-blocking reads).
	std::vector<uint8_t> events(std::chrono::milliseconds timeout = 10s)
	{
		uint8_t b[16];
		ssize_t n = -1;
		int flags = fcntl(fd, F_GETFL);
		EXPECT_EQ(fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
		e2e::waitUntil([&] {
			n = read(fd, b, sizeof(b));
			return n > 0 || (n < 0 && errno != EAGAIN);
		}, timeout, 1ms);
		EXPECT_GT(n, 0) << strerror(errno);
		EXPECT_EQ(fcntl(fd, F_SETFL, flags), 0);
		return std::vector<uint8_t>(b, b + (n > 0 ? n : 0));
	}
};

TEST_F(Device, ReportsDriverVersionAndConfigurationAndMapsBar0)
{
	ZpdIoctlArg arg;
	memset(&arg, 0xAB, sizeof(arg));
	ASSERT_EQ(ioctl(fd, ZPD_IOCTL_CMD_GET_DRV_INFO, &arg), 0);
	EXPECT_EQ(arg.w[0], 0u);
	EXPECT_EQ(arg.w[1], 710u);
	EXPECT_EQ(arg.w[2], 2u);
	EXPECT_EQ(arg.w[3], 0xABABABABu) << "words not answered come back as sent";

	memset(&arg, 0, sizeof(arg));
	ASSERT_EQ(ioctl(fd, ZPD_IOCTL_CMD_GET_DRV_CFG_PARA, &arg), 0);
	const uint32_t cfg[14] = {1, 4, 0x200000, 4, 0x200000, 8, 0x4000,
				  8, 0x4000, 4, 1792, 4, 1792, 0x10030000};
	for (int i = 0; i < 14; i++)
		EXPECT_EQ(arg.w[i], cfg[i]) << "word " << i;

	EXPECT_EQ(img[0].num, 4u);
	EXPECT_EQ(msc[1].size, 0x4000u);
	EXPECT_NE(load32(&img[0].desc[0]), 0u) << "bus address of buffer 0";
	EXPECT_NE(load32(reg(ZPD_REG_CPU_CTRL)) & ZPD_CPU_CTRL_DRIVER_READY, 0u);

	// a register written through the mapping is what the FPGA sees
	store32(reg(ZPD_REG_EWM_WARNING), 0x5A5A0001u);
	uint32_t v = 0;
	ASSERT_EQ(zfcRegRead(sim.ctl(), ZPD_REG_EWM_WARNING, &v), 0);
	EXPECT_EQ(v, 0x5A5A0001u);
}

TEST_F(Device, RefusesBadIoctlsAndUnknownMappings)
{
	ZpdIoctlArg arg{};
	EXPECT_EQ(ioctl(fd, _IOW('A', 1, ZpdIoctlArg), &arg), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(ioctl(fd, _IOR('A', 7, ZpdIoctlArg), &arg), -1);
	EXPECT_EQ(errno, ENOSYS);
	EXPECT_EQ(ioctl(fd, ZPD_IOCTL_CMD_GET_DRV_INFO, nullptr), -1);
	EXPECT_EQ(errno, EINVAL);

	// handles are 32 bits: BAR 0's handle plus 2^32 pages names nothing
	arg = {};
	ASSERT_EQ(ioctl(fd, ZPD_IOCTL_CMD_GET_BAR_INFO, &arg), 0);
	// (a 32-bit off_t cannot name such an offset at all)
	std::vector<off_t> offsets{off_t(0), off_t(4000)};
	if constexpr (sizeof(off_t) > 4)
		offsets.push_back(static_cast<off_t>(int64_t(arg.w[3]) + (int64_t(1) << 32)));
	long page = sysconf(_SC_PAGESIZE);
	for (off_t pages : offsets) {
		errno = 0;
		void *p = mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, pages * page);
		EXPECT_EQ(p, MAP_FAILED) << pages;
		EXPECT_EQ(errno, EINVAL) << pages;
	}
}

// As on the camera: only shared mappings (also one that asks for its flags
// to be checked), within what the open mode allows. The driver's mmap
// operation and fault handler choose and fill the pages once, when the
// mapping is made; the preload library then maps that place of the shared
// file itself, so a later munmap or mprotect of part of the mapping is the
// host's and never reaches the driver's fault handler again. What is
// checked of the parts here is that they stay the object's memory as the
// FPGA sees it; the driver's handling of a split vma is tested on the
// kernel stand-in (the driver's SplitTest).
TEST_F(Device, MapsSharedOnlyAndPartsKeepTheirObjectsPages)
{
	ZpdIoctlArg arg{};
	arg.w[0] = ZPD_CHAN_IMG;
	ASSERT_EQ(ioctl(fd, ZPD_IOCTL_CMD_GET_COM_CHAN_INFO, &arg), 0);
	const off_t page = sysconf(_SC_PAGESIZE);
	const off_t at = static_cast<off_t>(arg.w[2]) * page;	// IMG F2C buffer 0
	const size_t len = 4 * page;

	for (int prot : { PROT_READ, PROT_READ | PROT_WRITE }) {
		errno = 0;
		EXPECT_EQ(mmap(nullptr, len, prot, MAP_PRIVATE, fd, at), MAP_FAILED) << prot;
		EXPECT_EQ(errno, EINVAL) << prot;
	}
	int ro = open(ZPD_DEVICE_PATH, O_RDONLY);
	ASSERT_GE(ro, 0) << strerror(errno);
	errno = 0;
	EXPECT_EQ(mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, ro, at), MAP_FAILED);
	EXPECT_EQ(errno, EACCES);
	void *r = mmap(nullptr, len, PROT_READ, MAP_SHARED, ro, at);
	EXPECT_NE(r, MAP_FAILED) << strerror(errno);
	if (r != MAP_FAILED) {
		errno = 0;
		EXPECT_EQ(mprotect(r, page, PROT_READ | PROT_WRITE), -1);
		EXPECT_EQ(errno, EACCES);
		munmap(r, len);
	}
	close(ro);

	void *v = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED_VALIDATE, fd, at);
	EXPECT_NE(v, MAP_FAILED) << strerror(errno);
	if (v != MAP_FAILED) {
		store32(img[0].buf[0], 0x5AFE0001u);
		EXPECT_EQ(load32(v), 0x5AFE0001u);
		munmap(v, len);
	}

	auto *m = static_cast<uint8_t *>(mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, at));
	ASSERT_NE(m, MAP_FAILED) << strerror(errno);
	ASSERT_EQ(munmap(m, page), 0);
	ASSERT_EQ(mprotect(m + 2 * page, page, PROT_READ), 0);
	for (off_t i = 1; i < 4; i++) {
		store32(img[0].buf[0] + i * page, 0x5A000000u + i);
		EXPECT_EQ(load32(m + i * page), 0x5A000000u + i) << "page " << i;
	}
	munmap(m + page, len - page);
}

TEST_F(Device, PollReportsReadableAndWritable)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	struct pollfd fds[2] = {{fd, POLLIN | POLLOUT, 0}, {p[0], POLLIN, 0}};
	EXPECT_EQ(poll(fds, 2, 1000), 1);
	EXPECT_EQ(fds[0].revents, POLLIN | POLLOUT);
	EXPECT_EQ(fds[1].revents, 0);
	close(p[0]);
	close(p[1]);
}

TEST_F(Device, ImageFromTheModelArrivesWithItsDirectory)
{
	// no images while the vision runtime is not ready
	uint32_t idx = 99;
	EXPECT_EQ(zfcImgPost(sim.ctl(), ZFS_IMG_PATTERN, nullptr, 1, 0, 0, &idx),
		  -EAGAIN);

	setVisReady(true);
	ASSERT_EQ(zfcImgPost(sim.ctl(), ZFS_IMG_PATTERN, nullptr, 1,
			     ZFS_IMG_F_NETTIME, 1234, &idx), 0);
	ASSERT_LT(idx, img[0].num);
	EXPECT_EQ(events(), std::vector<uint8_t>{ZPD_EVENT_TYPE_F2C_NDA_IMG});

	uint32_t h = load32(reg(ZPD_REG_IMG_F2C_HSH));
	EXPECT_EQ(h & ZPD_HSH_PENDING, ZPD_HSH_PENDING);
	EXPECT_EQ((h >> ZPD_HSH_NUM_SHIFT) & 0xFF, 1u);
	EXPECT_EQ(h >> ZPD_HSH_IDX_SHIFT, idx);

	uint32_t blockLen = 5380 + kWidth * kHeight;
	uint32_t ctrl = load32(&img[0].desc[2 * idx + 1]);
	EXPECT_EQ(ctrl & ZPD_DESC_OWNER, ZPD_DESC_OWNER);
	EXPECT_EQ(ctrl >> ZPD_DESC_LEN_SHIFT, blockLen);

	auto *idh = reinterpret_cast<IdHeader *>(img[0].buf[idx]);
	EXPECT_EQ(IdHeader_count(idh), 5);
	const struct {
		uint32_t id, off, len;
	} sections[] = {{5, 512, 2048}, {3, 2560, 4}, {2, 2564, 1792},
			{4, 4356, 1024}, {1, 5380, kWidth * kHeight}};
	for (auto &s : sections) {
		uint32_t len = 0;
		auto *p = static_cast<uint8_t *>(DataId_find(idh, s.id, &len));
		EXPECT_EQ(p, img[0].buf[idx] + s.off) << s.id;
		EXPECT_EQ(len, s.len) << s.id;
	}
	EXPECT_EQ(load32(img[0].buf[idx] + 2560), 1234u) << "net time";
	const uint8_t *px = img[0].buf[idx] + 5380;
	EXPECT_EQ(px[kWidth + 3] - px[0], 1 + 3) << "diagonal test pattern";

	// with the buffer still owned by the CPU the next one is taken
	store32(reg(ZPD_REG_IMG_F2C_HSH), 0);
	uint32_t next = 99;
	ASSERT_EQ(zfcImgPost(sim.ctl(), ZFS_IMG_PATTERN, nullptr, 1, 0, 0, &next), 0);
	EXPECT_NE(next, idx);
}

TEST_F(Device, ImageIsNotHandedOverWhileThePreviousIsPending)
{
	setVisReady(true);
	uint32_t idx;
	ASSERT_EQ(zfcImgPost(sim.ctl(), ZFS_IMG_PATTERN, nullptr, 1, 0, 0, &idx), 0);
	// nobody clears pending: the model gives up and returns the buffer
	uint32_t next;
	EXPECT_EQ(zfcImgPost(sim.ctl(), ZFS_IMG_PATTERN, nullptr, 1, 0, 0, &next),
		  -ETIMEDOUT);
	uint32_t owned = 0;
	for (uint32_t i = 0; i < img[0].num; i++)
		owned += load32(&img[0].desc[2 * i + 1]) & ZPD_DESC_OWNER;
	EXPECT_EQ(owned, 1u);
}

// The broker refuses an image (no manager registered) only after the FPGA
// filled the next buffer and waits to hand it over: the refused buffer must
// still come back, or it stays with the camera for good.
TEST_F(Device, ImageRefusedWhileTheNextWaitsComesBack)
{
	setVisReady(true);
	uint32_t first;
	ASSERT_EQ(zfcImgPost(sim.ctl(), ZFS_IMG_PATTERN, nullptr, 1, 0, 0, &first), 0);
	auto owner = [&](uint32_t i) { return load32(&img[0].desc[2 * i + 1]) & ZPD_DESC_OWNER; };

	uint32_t next = 99;
	int rc = 1;
	std::thread poster([&] { rc = zfcImgPost(sim.ctl(), ZFS_IMG_PATTERN, nullptr, 1, 0, 0, &next); });
	// the next buffer is filled and waits for the first hand-over to end
	const uint32_t second = (first + 1) % img[0].num;
	ASSERT_TRUE(e2e::waitUntil([&] { return owner(second) != 0; }, 5s, 1ms))
		<< "the next image was never filled";
	// refused as the broker refuses: err set, pending cleared, in byte 0
	uint32_t h = load32(reg(ZPD_REG_IMG_F2C_HSH));
	store32(reg(ZPD_REG_IMG_F2C_HSH), (h | ZPD_HSH_ERROR) & ~ZPD_HSH_PENDING);
	poster.join();

	ASSERT_EQ(rc, 0);
	EXPECT_EQ(next, second);
	h = load32(reg(ZPD_REG_IMG_F2C_HSH));
	EXPECT_EQ(h & (ZPD_HSH_PENDING | ZPD_HSH_ERROR), ZPD_HSH_PENDING);
	EXPECT_EQ(h >> ZPD_HSH_IDX_SHIFT, second);
	EXPECT_EQ(owner(first), 0u) << "refused buffer " << first << " still held";
	EXPECT_EQ(owner(second), ZPD_DESC_OWNER);
}

TEST_F(Device, MscRequestArrivesWithHeaderBytesAndAnswerIsCollected)
{
	const uint8_t payload[] = {1, 2, 3};
	ZfcMscRequest req{};
	req.pid = 0x11223344;
	req.mid = 2;
	req.fid = 5;
	req.oid = 100;
	req.pll = -1;
	req.payload = payload;
	req.len = sizeof(payload);
	uint32_t slot = 99;
	ASSERT_EQ(zfcMscPost(sim.ctl(), &req, &slot), 0);
	ASSERT_LT(slot, msc[0].num);
	EXPECT_EQ(events(), std::vector<uint8_t>{ZPD_EVENT_TYPE_F2C_NDA_MSC});

	const uint8_t expect[] = {0x44, 0x33, 0x22, 0x11, 2 << 3 | 5 >> 1,
				  (5 & 1) << 7 | 100, 3, 0, 1, 2, 3};
	EXPECT_EQ(memcmp(msc[0].buf[slot], expect, sizeof(expect)), 0);
	uint32_t h = load32(reg(ZPD_REG_MSC_F2C_HSH));
	EXPECT_EQ(h & ZPD_HSH_PENDING, ZPD_HSH_PENDING);
	EXPECT_EQ(h >> ZPD_HSH_IDX_SHIFT, slot);

	// the CPU side answers in C2F buffer slot, as the broker does
	uint8_t *ans = msc[1].buf[slot];
	const uint8_t answer[] = {0x44, 0x33, 0x22, 0x11, 0x01, 0, 2, 0, 0xCA, 0xFE};
	memcpy(ans, answer, sizeof(answer));
	store32(&msc[1].desc[2 * slot + 1], sizeof(answer) << ZPD_DESC_LEN_SHIFT);
	uint32_t c = load32(reg(ZPD_REG_MSC_C2F_HSH));
	store32(reg(ZPD_REG_MSC_C2F_HSH),
		slot << ZPD_HSH_IDX_SHIFT | 1u << ZPD_HSH_NUM_SHIFT |
		(((c >> 8) + 1) & 0xFF) << ZPD_HSH_SEQ_SHIFT);
	store32(reg(ZPD_REG_MSC_C2F_HSH),
		load32(reg(ZPD_REG_MSC_C2F_HSH)) | ZPD_HSH_PENDING);

	ZfcMscAnswer a{};
	uint8_t got[16];
	size_t len = 0;
	ASSERT_EQ(zfcMscAnswer(sim.ctl(), slot, 2000, &a, got, sizeof(got), &len), 0);
	EXPECT_EQ(a.pid, 0x11223344u);
	EXPECT_EQ(a.sta, 1);
	EXPECT_EQ(a.cec, 0);
	EXPECT_EQ(a.pll, 2);
	ASSERT_EQ(len, 2u);
	EXPECT_EQ(got[0], 0xCA);
	EXPECT_EQ(got[1], 0xFE);
	EXPECT_EQ(load32(reg(ZPD_REG_MSC_C2F_HSH)) & ZPD_HSH_PENDING, 0u)
		<< "the model took the answer";
}

TEST_F(Device, ResultBlockIsTakenWholeBeforePendingIsCleared)
{
	uint8_t *blk = img[1].buf[2];
	auto *idh = reinterpret_cast<IdHeader *>(blk);
	IdHeader_init(idh);
	auto *res = static_cast<uint8_t *>(DataId_write(idh, 256, 512, 8));
	memcpy(res, "RESULT!", 8);
	store32(reg(ZPD_REG_IMG_C2F_HSH), 2u << ZPD_HSH_IDX_SHIFT |
					   1u << ZPD_HSH_NUM_SHIFT |
					   1u << ZPD_HSH_SEQ_SHIFT);
	store32(reg(ZPD_REG_IMG_C2F_HSH),
		load32(reg(ZPD_REG_IMG_C2F_HSH)) | ZPD_HSH_PENDING);

	ZfcImgResult r{};
	uint8_t copy[1024];
	size_t len = 0;
	ASSERT_EQ(zfcImgResult(sim.ctl(), 2000, &r, copy, sizeof(copy), &len), 0);
	EXPECT_EQ(r.index, 2u);
	EXPECT_EQ(r.length, 520u) << "directory and the one section";
	ASSERT_EQ(len, 520u);
	uint32_t slen = 0;
	auto *p = static_cast<uint8_t *>(
		DataId_find(reinterpret_cast<IdHeader *>(copy), 256, &slen));
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(slen, 8u);
	EXPECT_STREQ(reinterpret_cast<char *>(p), "RESULT!");
	EXPECT_EQ(load32(reg(ZPD_REG_IMG_C2F_HSH)) & ZPD_HSH_PENDING, 0u);
}

TEST_F(Device, BlockedReadIsWokenByAppExitFromAnotherThread)
{
	std::atomic<bool> returned{false};
	std::vector<uint8_t> got;
	std::thread reader([&] {
		uint8_t b[16];
		ssize_t n = read(fd, b, sizeof(b));	// blocks until an event
		got.assign(b, b + (n > 0 ? n : 0));
		returned = true;
	});
	EXPECT_TRUE(waitStats(sim, [](const ZfcStats &s) { return s.readsBlocked == 1; }))
		<< "the read never waited for an event";
	EXPECT_FALSE(returned) << "read returned without an event";

	ZpdIoctlArg arg{};
	EXPECT_EQ(ioctl(fd, ZPD_IOCTL_CMD_GEN_APP_EXIT, &arg), 0);
	reader.join();
	EXPECT_EQ(got, std::vector<uint8_t>{ZPD_EVENT_TYPE_APP_EXIT});
}

TEST_F(Device, AppExitIsNotLostWhenTheEventFifoIsFull)
{
	for (int i = 0; i < 9; i++)
		ASSERT_EQ(zfcRaise(sim.ctl(), ZPD_MSI_MSC_F2C), 0);
	ASSERT_EQ(zfcAppExit(sim.ctl()), 0); // the driver drops it: FIFO full

	EXPECT_EQ(events(), std::vector<uint8_t>(8, ZPD_EVENT_TYPE_F2C_NDA_MSC));
	EXPECT_EQ(events(), std::vector<uint8_t>{ZPD_EVENT_TYPE_APP_EXIT});
	ZfcStats st{};
	ASSERT_EQ(zfcStats(sim.ctl(), &st), 0);
	EXPECT_EQ(st.appExitReraised, 1u);

	// received once, it is not raised again
	int flags = fcntl(fd, F_GETFL);
	ASSERT_EQ(fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
	uint8_t b;
	EXPECT_EQ(read(fd, &b, 1), -1);
	EXPECT_EQ(errno, EAGAIN);
}

TEST_F(Device, SeveralProgramsSeeTheSameMemory)
{
	setVisReady(true);
	uint32_t idx;
	ASSERT_EQ(zfcImgPost(sim.ctl(), ZFS_IMG_PATTERN, nullptr, 1,
			     ZFS_IMG_F_NETTIME, 777, &idx), 0);
	constexpr int kProcs = 3;
	pid_t pids[kProcs];
	for (int k = 0; k < kProcs; k++) {
		pids[k] = fork();
		ASSERT_GE(pids[k], 0);
		if (pids[k] == 0) {
			// a program of its own: opens and maps for itself
			int f = open(ZPD_DEVICE_PATH, O_RDWR);
			MappedDir d[2];
			if (f < 0 || !mapChannel(f, ZPD_CHAN_IMG, d))
				_exit(2);
			if (load32(d[0].buf[idx] + 2560) != 777)
				_exit(3);
			store32(d[1].buf[0] + 4 * k, 0xC0DE0000u + k);
			_exit(0);
		}
	}
	for (int k = 0; k < kProcs; k++) {
		int st = waitChild(pids[k]);
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << k << ": " << st;
	}
	for (int k = 0; k < kProcs; k++)
		EXPECT_EQ(load32(img[1].buf[0] + 4 * k), 0xC0DE0000u + k);
}

// An 8-bit BMP of w x h, bottom-up, palette index i = grey 255 - i.
std::vector<uint8_t> greyBmp(uint32_t w, uint32_t h, uint16_t bits = 8)
{
	uint32_t stride = (w + 3) & ~3u, off = 14 + 40 + 1024;
	std::vector<uint8_t> f(off + stride * h, 0);
	auto put32 = [&](size_t at, uint32_t v) { memcpy(&f[at], &v, 4); };
	f[0] = 'B';
	f[1] = 'M';
	put32(2, static_cast<uint32_t>(f.size()));
	put32(10, off);
	put32(14, 40);
	put32(18, w);
	put32(22, h);
	f[26] = 1;
	memcpy(&f[28], &bits, 2);
	for (int i = 0; i < 256; i++)
		memset(&f[54 + 4 * i], 255 - i, 3);
	for (uint32_t y = 0; y < h; y++)     // file row y is image row h-1-y
		for (uint32_t x = 0; x < w; x++)
			f[off + y * stride + x] = static_cast<uint8_t>(10 * (h - 1 - y) + x);
	return f;
}

TEST_F(Device, BmpImagesArriveTopDownInGreyAndBadFilesAreRefused)
{
	setVisReady(true);
	ASSERT_EQ(zfcImgGeometry(sim.ctl(), 5, 3), 0);
	std::string path = sim.socket() + ".bmp";
	for (uint16_t bits : {uint16_t(24), uint16_t(8)}) {
		auto bmp = greyBmp(5, 3, bits);
		FILE *f = fopen(path.c_str(), "wb");
		ASSERT_NE(f, nullptr);
		fwrite(bmp.data(), 1, bmp.size(), f);
		fclose(f);
		uint32_t idx = 0;
		int r = zfcImgPost(sim.ctl(), ZFS_IMG_BMP, path.c_str(), 1, 0, 0, &idx);
		if (bits != 8) {
			EXPECT_EQ(r, -EINVAL) << "a 24-bit BMP";
			continue;
		}
		ASSERT_EQ(r, 0);
		const uint8_t *px = img[0].buf[idx] + 5380;
		for (uint32_t y = 0; y < 3; y++)
			for (uint32_t x = 0; x < 5; x++)
				EXPECT_EQ(px[y * 5 + x], 255 - (10 * y + x)) << x << "," << y;
	}
	unlink(path.c_str());
	EXPECT_EQ(zfcImgPost(sim.ctl(), ZFS_IMG_BMP, "/nonexistent.bmp", 1, 0, 0,
			     nullptr), -ENOENT);
}

TEST_F(Device, StreamDeliversImagesOnlyWhileVisReady)
{
	ASSERT_EQ(zfcImgStream(sim.ctl(), ZFS_IMG_PATTERN, nullptr, 5000, 0), 0);
	ASSERT_TRUE(waitStats(sim, [](const ZfcStats &s) { return s.streamDue >= 3; }))
		<< "the stream never came due";
	ZfcStats st{};
	ASSERT_EQ(zfcStats(sim.ctl(), &st), 0);
	EXPECT_EQ(st.imgPosted, 0u);

	setVisReady(true);
	for (int n = 0; n < 3; n++) {
		EXPECT_EQ(events(), std::vector<uint8_t>{ZPD_EVENT_TYPE_F2C_NDA_IMG});
		// taken and released, as broker and image server would
		uint32_t h = load32(reg(ZPD_REG_IMG_F2C_HSH));
		store32(&img[0].desc[2 * (h >> ZPD_HSH_IDX_SHIFT) + 1], 0);
		store32(reg(ZPD_REG_IMG_F2C_HSH), h & ~ZPD_HSH_PENDING);
	}
	EXPECT_EQ(zfcImgStream(sim.ctl(), ZFS_IMG_PATTERN, nullptr, 0, 0), 0);
}

TEST_F(Device, NetFramesPassThroughZoq0BothWays)
{
	ASSERT_EQ(zfcNetLink(sim.ctl(), 1), 0);
	const uint8_t in[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0,
			      0, 1, 0x08, 0x00, 0x45, 0x00};
	ASSERT_EQ(zfcNetSend(sim.ctl(), in, sizeof(in)), 0);
	uint8_t got[2048];
	size_t len = 0;
	ASSERT_EQ(zfcNetStackRx(sim.ctl(), got, sizeof(got), &len), 0);
	ASSERT_EQ(len, sizeof(in));
	EXPECT_EQ(memcmp(got, in, len), 0);

	const uint8_t out[] = {2, 0, 0, 0, 0, 0xaa, 2, 0, 0, 0, 0, 1, 0x08,
			       0x00, 0x45, 0x00, 0xab};
	ASSERT_EQ(zfcNetXmit(sim.ctl(), out, sizeof(out)), 0);
	ASSERT_EQ(zfcNetRecv(sim.ctl(), 2000, got, sizeof(got), &len), 0);
	ASSERT_EQ(len, sizeof(out));
	EXPECT_EQ(memcmp(got, out, len), 0);
}

TEST_F(Device, AReaderThatDiesSwallowsNoEvents)
{
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		int f = open(ZPD_DEVICE_PATH, O_RDWR);
		uint8_t b[8];
		_exit(f >= 0 && read(f, b, sizeof(b)) >= 0 ? 0 : 2);
	}
	EXPECT_TRUE(waitStats(sim, [](const ZfcStats &s) { return s.readsBlocked == 1; }))
		<< "the child's read never waited for an event";
	kill(child, SIGKILL);
	int st = waitChild(child);
	ASSERT_TRUE(WIFSIGNALED(st)) << "the child's read returned: " << st;
	ASSERT_TRUE(waitStats(sim, [](const ZfcStats &s) { return s.readsBlocked == 0; }))
		<< "the daemon still reads for the dead child";

	ASSERT_EQ(zfcRaise(sim.ctl(), ZPD_MSI_MSC_F2C), 0);
	EXPECT_EQ(events(), std::vector<uint8_t>{ZPD_EVENT_TYPE_F2C_NDA_MSC});
}

TEST_F(Device, ClosedFilesAreReleased)
{
	// more opens than the daemon keeps files at once
	for (int i = 0; i < 300; i++) {
		int f = open(ZPD_DEVICE_PATH, O_RDWR);
		ASSERT_GE(f, 0) << i << ": " << strerror(errno);
		ZpdIoctlArg arg{};
		ASSERT_EQ(ioctl(f, ZPD_IOCTL_CMD_GET_DRV_INFO, &arg), 0) << i;
		ASSERT_EQ(close(f), 0);
	}
}

TEST(DeviceWithoutDaemon, OpenFailsWithEnoent)
{
	useSocket("/tmp/zfs-test-no-such-daemon.sock");
	errno = 0;
	EXPECT_EQ(open(ZPD_DEVICE_PATH, O_RDWR), -1);
	EXPECT_EQ(errno, ENOENT);
}

TEST(DeviceNotReady, OpenWaitsForTheFpga)
{
	SimDaemon sim({"--not-ready"});
	ASSERT_TRUE(sim.running());
	EXPECT_EQ(open(ZPD_DEVICE_PATH, O_RDWR | O_NONBLOCK), -1);
	EXPECT_EQ(errno, EAGAIN);

	std::atomic<int> fd{-2};
	std::thread opener([&] { fd = open(ZPD_DEVICE_PATH, O_RDWR); });
	EXPECT_TRUE(waitStats(sim, [](const ZfcStats &s) { return s.opensWaiting == 1; }))
		<< "open did not wait";
	EXPECT_EQ(fd, -2) << "open did not wait";
	ASSERT_EQ(zfcFpgaReady(sim.ctl(), 1), 0);
	opener.join();
	EXPECT_GE(fd, 0);
	close(fd);
}

// A daemon that does not end when asked is killed after the wait, not
// waited for without end.
TEST(DeviceDaemonStop, ADaemonThatIgnoresTheStopIsKilledAfterTheWait)
{
	// ignoring SIGTERM from its first instruction on: no window in which
	// the stop would end it
	struct sigaction ignore = {}, old = {};
	ignore.sa_handler = SIG_IGN;
	ASSERT_EQ(sigaction(SIGTERM, &ignore, &old), 0);
	const pid_t pid = fork();
	if (pid == 0) {
		for (;;)
			pause();
	}
	sigaction(SIGTERM, &old, nullptr);
	ASSERT_GT(pid, 0);
	int st = 0;
	EXPECT_EQ(zfcDaemonStop(pid, &st, 200), -ETIMEDOUT);
	EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "status " << st;
	EXPECT_EQ(kill(pid, 0), -1) << "still there";
}

// A test program that is killed (a crash, its time limit) takes the daemon
// it started along: nothing else would end it.
TEST(DeviceDaemonStart, EndsWithTheTestThatStartedIt)
{
	// the orphaned daemon comes to this process, which can wait for it
	ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
	const std::string socket = "/tmp/zfs-test-" + std::to_string(getpid()) + "-orphan.sock";
	int report[2];
	ASSERT_EQ(pipe(report), 0);
	const pid_t test = fork();
	ASSERT_GE(test, 0);
	if (test == 0) {
		close(report[0]);
		pid_t daemon = -1;
		if (zfcDaemonStart(ZFS_DAEMON_PATH, socket.c_str(), nullptr, &daemon) != 0 ||
		    write(report[1], &daemon, sizeof(daemon)) != sizeof(daemon))
			_exit(1);
		for (;;)
			pause();
	}
	close(report[1]);
	pid_t daemon = -1;
	const bool started = read(report[0], &daemon, sizeof(daemon)) == sizeof(daemon);
	close(report[0]);
	kill(test, SIGKILL);
	const int testStatus = waitChild(test);
	EXPECT_TRUE(WIFSIGNALED(testStatus)) << "the test ended before its kill: " << testStatus;
	if (started) {
		const int st = waitChild(daemon, 30s);
		EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL)
			<< "the daemon outlived the test that started it (status " << st << ")";
	} else {
		ADD_FAILURE() << "the daemon did not start";
	}
	unlink(socket.c_str());
	prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(DeviceDaemonStop, EndsCleanlyWithClientsAndTheirRequestsFail)
{
	SimDaemon sim;
	ASSERT_TRUE(sim.running());
	int fd = open(ZPD_DEVICE_PATH, O_RDWR);
	ASSERT_GE(fd, 0);
	std::atomic<ssize_t> r{1};
	std::thread reader([&] {
		uint8_t b[8];
		r = read(fd, b, sizeof(b));
	});
	EXPECT_TRUE(waitStats(sim, [](const ZfcStats &s) { return s.readsBlocked == 1; }))
		<< "the read never waited for an event";
	int st = sim.stop();
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
	reader.join();
	EXPECT_EQ(r, -1) << "a blocked read ends with the daemon";
	ZpdIoctlArg arg{};
	EXPECT_EQ(ioctl(fd, ZPD_IOCTL_CMD_GET_DRV_INFO, &arg), -1);
	close(fd);
}

} // namespace
