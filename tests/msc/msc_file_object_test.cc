// The file object (object 127): path rules, reads, writes, growth within
// 256 MiB, information with chunked CRC, DMA transfers and atomic rewrites.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "msc_test_env.h"

using namespace msctest;
namespace fs = std::filesystem;

namespace {

// The i >> 9 term shifts the sequence by one every 512 bytes. Without it the bytes would repeat
// every 256, since i * 31 is the same modulo 256 for i and i + 256, and a chunk copied from the
// wrong place could pass. With seed 1, byte 0 is 1 and byte 512 is 2.
std::vector<uint8_t> pattern(size_t n, unsigned seed = 1)
{
	std::vector<uint8_t> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 9));
	return v;
}

// A global, because the read callback is a plain function pointer with no room for test state.
// SetUp() zeroes it so that counts do not carry over between tests.
int getCalls;
// Puts a byte into the answer on purpose: a test that then finds only file content knows that the
// file data replaced it.
void countGet(MscReqCtx *ctx)
{
	getCalls++;
	ipsStreamPutU8(&ctx->tx, 0xEE);
}

// googletest builds a new fixture for each test, so every test starts with its own library setup,
// object table and empty directory.
class FileObject : public ::testing::Test {
protected:
	void SetUp() override
	{
		// mkdtemp() writes the chosen name over the X characters, so this has to be a writable
		// array and not a pointer to a literal.
		char tmpl[] = "/tmp/msc-file-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		getCalls = 0;
		env.fileObject();
	}
	void TearDown() override { fs::remove_all(dir); }

	std::string path(const std::string &name) const { return dir + "/" + name; }

	void writeFile(const std::string &p, const std::vector<uint8_t> &v)
	{
		// The stream is a temporary that is closed at the end of the statement, so the bytes are
		// in the file before the next request runs. An existing file is truncated first.
		std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(v.data()), v.size());
	}
	std::vector<uint8_t> readFile(const std::string &p)
	{
		std::ifstream f(p, std::ios::binary);
		return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
	}
	// Sends one request: 16-bit path length, path, then the parameters of the function.
	// pllOverride changes only the length stated in the header; the payload bytes are still
	// written in full.
	Result file(uint8_t fid, const std::string &p, const Payload &params = Payload(),
		    int pllOverride = -1)
	{
		Payload pl;
		pl.path(p).raw(params.bytes().data(), params.bytes().size());
		return env.dispatch(fid, IPS_MSC_FILE_OID, pl, pllOverride);
	}

	Env env;
	std::string dir;
};

TEST_F(FileObject, PathLengthAndPayloadRules)
{
	// path() adds the directory and a slash, so the name is padded to reach an exact total. The
	// directory has 20 characters, so the 129 case uses 129 - 20 - 1 = 108 letters. A pll of -1
	// states the true payload length.
	struct {
		const char *what;
		std::string p;
		uint8_t fid;
		int pll;
		uint32_t cec;
	} cases[] = {
		{ "empty path", "", 2, 3, IPS_MSC_CEC_INVALID_FILE_NAME },	// a data byte follows
		{ "129 characters", path(std::string(129 - dir.size() - 1, 'a')), 1, -1,
		  IPS_MSC_CEC_INVALID_FILE_NAME },
		{ "128 characters reach the file", path(std::string(128 - dir.size() - 1, 'a')), 1, -1,
		  IPS_MSC_CEC_FILE_NOT_EXIST },
		{ "pll 2", "x", 1, 2, IPS_MSC_CEC_INVALID_PAYLOAD_LEN },
		{ "path longer than pll", path("abc"), 1, 5, IPS_MSC_CEC_INVALID_PAYLOAD_LEN },
		{ "info pll 131", path("x"), 0, 131, IPS_MSC_CEC_INVALID_PAYLOAD_LEN },
		{ "info path beyond pll", path("abc"), 0, 4, IPS_MSC_CEC_INVALID_PAYLOAD_LEN },
		{ "fid 8", path("x"), 8, -1, IPS_MSC_CEC_FID_NOT_SUPPORTED },
		{ "fid 12", path("x"), 12, -1, IPS_MSC_CEC_FID_NOT_SUPPORTED },
		{ "std write without data", path("x"), 2, -1, IPS_MSC_CEC_INVALID_PAYLOAD_LEN },
		{ "std read of missing file", path("missing"), 1, -1, IPS_MSC_CEC_FILE_NOT_EXIST },
	};
	for (const auto &c : cases) {
		Result r = file(c.fid, c.p, Payload(), c.pll);
		// A refusal is a normal outcome of the dispatcher: rc stays 0 and only the CEC tells what
		// was wrong.
		EXPECT_EQ(r.rc, 0) << c.what;
		EXPECT_EQ(r.cec, c.cec) << c.what;
	}
	// The refused requests include a standard write, which must not leave an empty file behind.
	EXPECT_FALSE(fs::exists(path("missing")));
	EXPECT_FALSE(fs::exists(path("x")));
}

TEST_F(FileObject, PermissionWordRestrictsFunctions)
{
	// Installs the descriptor again, replacing the one from SetUp() whose permission word is 0.
	// 0xFE has both bit 0 and bit 13 clear, yet only function 13 is denied.
	env.fileObject(0xFE);
	EXPECT_EQ(file(13, path("x")).cec, IPS_MSC_CEC_ACCESS_DENIED);
	Result r = file(0, path("missing"));	// information needs no bit
	EXPECT_EQ(r.cec, IPS_MSC_CEC_FILE_NOT_EXIST);
}

TEST_F(FileObject, ExecuteAnswersSuccessAndTouchesNothing)
{
	Result r = file(13, path("x"));
	EXPECT_EQ(r.rc, 0);
	EXPECT_EQ(r.cec, 0u);
	EXPECT_TRUE(r.answer.empty());
	EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(FileObject, StandardReadUpToOneAnswer)
{
	auto content = pattern(IPS_MSC_PRO_PLL_MAX);
	writeFile(path("f"), content);
	// Set on the descriptor after SetUp() has installed it; another call of env.fileObject() would
	// clear the callback.
	env.table[127].pGetFnc = countGet;
	Result r = file(1, path("f"));
	ASSERT_EQ(r.cec, 0u);
	EXPECT_EQ(r.answer, content);	// replaces what the callback wrote
	EXPECT_EQ(getCalls, 1);
	// The read also stores the size of the file in the descriptor.
	EXPECT_EQ(env.table[127].objLenByte, IPS_MSC_PRO_PLL_MAX);

	writeFile(path("f"), pattern(IPS_MSC_PRO_PLL_MAX + 1));
	EXPECT_EQ(file(1, path("f")).cec, IPS_MSC_CEC_FILE_TOO_LARGE);
}

TEST_F(FileObject, SequentialReadOffsetsAndCounts)
{
	auto content = pattern(40000);
	writeFile(path("f"), content);
	env.table[127].pGetFnc = countGet;
	// The wrapping case adds up to 8 + 0xFFFFFFFC = 4 in 32 bits, which would look like a range
	// inside the file if the end were computed without a wider type or a prior check.
	struct {
		uint32_t off, cnt, cec;
	} cases[] = {
		{ 0, 10, 0 },
		{ 39990, 10, 0 },	// ends at the end
		{ 39990, 11, IPS_MSC_CEC_INVALID_OFFSET_LEN },
		{ 40000, 1, IPS_MSC_CEC_INVALID_OFFSET_LEN },	// at the end
		{ 50000, 1, IPS_MSC_CEC_INVALID_OFFSET_LEN },	// after the end
		{ 5, 0, IPS_MSC_CEC_INVALID_OFFSET_LEN },
		{ 8, 0xFFFFFFFC, IPS_MSC_CEC_INVALID_OFFSET_LEN },	// would wrap
		{ 100, IPS_MSC_PRO_PLL_MAX, 0 },
		// More than one answer holds, though inside the file.
		{ 100, IPS_MSC_PRO_PLL_MAX + 1, IPS_MSC_CEC_INVALID_OFFSET_LEN },
	};
	for (const auto &c : cases) {
		// Marks the whole answer frame. The header takes 8 bytes, so byte 9 is payload, and a
		// refused read must leave its 0xAA there.
		std::memset(env.txFrame(0), 0xAA, kMscBufSize);
		Result r = file(3, path("f"), Payload().u32(c.off).u32(c.cnt));
		EXPECT_EQ(r.cec, c.cec) << c.off << "+" << c.cnt;
		if (!c.cec)
			EXPECT_EQ(r.answer, std::vector<uint8_t>(content.begin() + c.off,
								 content.begin() + c.off + c.cnt));
		else
			EXPECT_EQ(env.txFrame(0)[9], 0xAA) << "copied before refusing";
	}
	EXPECT_EQ(getCalls, 1);	// only offset 0 calls the read callback
}

TEST_F(FileObject, SequentialWriteCreatesGrowsAndZeroFills)
{
	Result r = file(4, path("f"), Payload().u32(0).str("head"));
	ASSERT_EQ(r.cec, 0u);
	// Starts 6 bytes past the end of the 4-byte file: bytes 4 to 9 must read as zero, and the new
	// length is 10 + 4 = 14.
	r = file(4, path("f"), Payload().u32(10).str("tail"));
	ASSERT_EQ(r.cec, 0u);
	std::vector<uint8_t> want = { 'h', 'e', 'a', 'd', 0, 0, 0, 0, 0, 0, 't', 'a', 'i', 'l' };
	EXPECT_EQ(readFile(path("f")), want);
	EXPECT_EQ(env.table[127].objLenByte, 14u);

	r = file(4, path("f"), Payload().u32(1).str("E"));	// inside: never shortens
	ASSERT_EQ(r.cec, 0u);
	want[1] = 'E';
	EXPECT_EQ(readFile(path("f")), want);
}

TEST_F(FileObject, SequentialWriteStaysWithin256MiB)
{
	// The highest offset that is accepted: one byte at 0x0FFFFFFF ends exactly at 0x10000000,
	// which is 256 MiB.
	Result r = file(4, path("big"), Payload().u32(0x0FFFFFFF).u8(7));
	ASSERT_EQ(r.cec, 0u);
	EXPECT_EQ(fs::file_size(path("big")), 0x10000000u);
	// The first offset past the limit, one that is negative as a signed 32-bit number, and one
	// where adding the single data byte wraps to 0.
	for (uint32_t off : { 0x10000000u, 0x80000000u, 0xFFFFFFFFu }) {
		r = file(4, path("big2"), Payload().u32(off).u8(7));
		EXPECT_EQ(r.cec, IPS_MSC_CEC_INVALID_OFFSET_LEN) << std::hex << off;
	}
	// The offset alone is valid, but two bytes end at 0x10000001, so the check has to cover the
	// end of the data and not just its start.
	r = file(4, path("big2"), Payload().u32(0x0FFFFFFF).u8(7).u8(8));
	EXPECT_EQ(r.cec, IPS_MSC_CEC_INVALID_OFFSET_LEN);
	// The range is checked before the file is opened for creation, so no refused write leaves a
	// file.
	EXPECT_FALSE(fs::exists(path("big2")));
}

TEST_F(FileObject, NewFilesGetMode0666LessUmask)
{
	// The umask belongs to the whole process, so the old value is kept and put back for later
	// tests. 0666 less 022 gives 0644.
	mode_t old = umask(022);
	ASSERT_EQ(file(4, path("seq"), Payload().u32(0).u8(1)).cec, 0u);
	ASSERT_EQ(file(2, path("std"), Payload().u8(1)).cec, 0u);
	// With nothing masked the full 0666 must appear, which rules out a fixed 0644 in the two cases
	// above.
	umask(0);
	ASSERT_EQ(file(2, path("open"), Payload().u8(1)).cec, 0u);
	umask(old);
	struct stat st;
	ASSERT_EQ(stat(path("seq").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0644u);
	ASSERT_EQ(stat(path("std").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0644u);
	ASSERT_EQ(stat(path("open").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(FileObject, StandardWriteReplacesContentKeepingModeAndLinks)
{
	writeFile(path("f"), pattern(5000));
	ASSERT_EQ(chmod(path("f").c_str(), 0600), 0);
	// The target is relative and resolves in the directory of the link, so writing through the
	// link has to reach f and leave the link itself in place.
	ASSERT_EQ(symlink("f", path("link").c_str()), 0);

	Result r = file(2, path("link"), Payload().str("new"));
	ASSERT_EQ(r.cec, 0u);
	EXPECT_TRUE(fs::is_symlink(path("link")));
	EXPECT_EQ(readFile(path("f")), (std::vector<uint8_t>{ 'n', 'e', 'w' }));
	struct stat st;
	ASSERT_EQ(stat(path("f").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	// Just f and link may remain; a third entry would be a leftover temporary file.
	EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// A write that fails half-way (file size limit) leaves the old content whole.
TEST_F(FileObject, FailedStandardAndDmaWritesLeaveOldContent)
{
	auto old = pattern(300, 9);
	writeFile(path("f"), old);
	std::memset(env.dma(0), 0x42, 2000);

	struct rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	struct sigaction ign{}, prev{};
	// Exceeding the size limit raises SIGXFSZ, whose default action ends the process. When it is
	// ignored, write() fails with EFBIG instead and the error path can be tested.
	ign.sa_handler = SIG_IGN;
	sigaction(SIGXFSZ, &ign, &prev);
	struct rlimit lim = saved;
	// Above the 300 old bytes and below the 2000 new ones, so the writes start and then fail. Only
	// the soft limit is lowered, because a process without privileges could not raise the hard
	// limit again.
	lim.rlim_cur = 1000;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);

	auto data = pattern(2000, 3);
	Result std = file(2, path("f"), Payload().raw(data.data(), data.size()));
	Result dma = file(6, path("f"), Payload().u32(0).u32(2000));

	// Restored before the checks, since the limit would also apply to test output that is
	// redirected into a file.
	setrlimit(RLIMIT_FSIZE, &saved);
	sigaction(SIGXFSZ, &prev, nullptr);

	EXPECT_EQ(std.cec, IPS_MSC_CEC_FILE_WRITE_ERROR);
	EXPECT_EQ(dma.cec, IPS_MSC_CEC_FILE_WRITE_ERROR);
	EXPECT_EQ(readFile(path("f")), old);
	EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
		<< "temporary file left behind";
}

TEST_F(FileObject, InformationChecksumsInChunks)
{
	// Sizes on both sides of one 16384-byte chunk, and three full chunks with a short rest, so
	// that a checksum restarted or cut at a chunk border shows up.
	for (size_t size : { size_t(0), size_t(1), size_t(16383), size_t(16384), size_t(16385),
			     size_t(3 * 16384 + 77) }) {
		auto content = pattern(size, static_cast<unsigned>(size));
		std::string p = path("i" + std::to_string(size));
		writeFile(p, content);
		Result r = file(0, p);
		ASSERT_EQ(r.cec, 0u) << size;
		// The fixed part is size, mode and CRC with 4 bytes each and a 2-byte path length, 14 in
		// all; the path follows without a terminator.
		ASSERT_EQ(r.answer.size(), 14u + p.size());
		struct stat st;
		ASSERT_EQ(stat(p.c_str(), &st), 0);
		EXPECT_EQ(le32(&r.answer[0]), size);
		EXPECT_EQ(le32(&r.answer[4]), static_cast<uint32_t>(st.st_mode));
		// An empty file reports 0 and not the CRC start value.
		uint32_t crc = size ? ipsCrc32(IPS_CRC32_INIT, content.data(), size) : 0;
		EXPECT_EQ(le32(&r.answer[8]), crc) << size;
		EXPECT_EQ(le16(&r.answer[12]), p.size());
		EXPECT_EQ(std::string(r.answer.begin() + 14, r.answer.end()), p);
	}
}

TEST_F(FileObject, DmaReadAndWrite)
{
	auto content = pattern(kDmaBufSize);
	writeFile(path("f"), content);
	// The parameter is the index of the DMA buffer. The content goes there, and the answer holds
	// only its length.
	Result r = file(5, path("f"), Payload().u32(1));
	ASSERT_EQ(r.cec, 0u);
	ASSERT_EQ(r.answer.size(), 4u);
	EXPECT_EQ(le32(r.answer.data()), kDmaBufSize);
	EXPECT_EQ(0, std::memcmp(env.dma(1), content.data(), kDmaBufSize));

	writeFile(path("g"), pattern(kDmaBufSize + 1));
	EXPECT_EQ(file(5, path("g"), Payload().u32(1)).cec, IPS_MSC_CEC_INVALID_DMA_BUFFER);
	// Valid indexes are 0 and 1, so kDmaBufNum is the first one out of range.
	EXPECT_EQ(file(5, path("f"), Payload().u32(kDmaBufNum)).cec, IPS_MSC_CEC_INVALID_DMA_BUFFER);

	std::memcpy(env.dma(0), "dma!", 4);
	r = file(6, path("w"), Payload().u32(0).u32(4));
	ASSERT_EQ(r.cec, 0u);
	EXPECT_EQ(readFile(path("w")), (std::vector<uint8_t>{ 'd', 'm', 'a', '!' }));
	EXPECT_EQ(file(6, path("w"), Payload().u32(0).u32(kDmaBufSize + 1)).cec,
		  IPS_MSC_CEC_INVALID_DMA_BUFFER);
	EXPECT_EQ(file(6, path("w"), Payload().u32(kDmaBufNum).u32(1)).cec,
		  IPS_MSC_CEC_INVALID_DMA_BUFFER);
	// The two refused transfers must not have truncated or replaced the earlier 4 bytes.
	EXPECT_EQ(readFile(path("w")).size(), 4u);
}

TEST_F(FileObject, FifoNeverBlocksTheReceiveThread)
{
	ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
	// A blocking open for writing would wait here for a reader and hang the test. With O_NONBLOCK
	// the open fails at once with ENXIO.
	Result r = file(2, path("fifo"), Payload().str("x"));	// no reader
	EXPECT_EQ(r.cec, IPS_MSC_CEC_FILE_OPEN_ERROR);
	r = file(1, path("fifo"));	// no writer: empty
	EXPECT_EQ(r.cec, 0u);
	EXPECT_TRUE(r.answer.empty());
}

// A file bind-mounted over another (as on a read-only root file system)
// cannot be renamed over: whole-content writes go into it in place.
TEST_F(FileObject, WholeWritesOfAMountedFileGoInPlace)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root for a private mount namespace";
	// the mounts below stay in this process's own namespace
	ASSERT_EQ(unshare(CLONE_NEWNS), 0);
	// A new namespace still passes mount events on when / is shared, as it is on many systems.
	// Making every mount private stops the bind mount from reaching the host.
	ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
	writeFile(path("f"), pattern(100));
	writeFile(path("src"), pattern(10, 2));
	// From here on path f shows the file src, so the 100 bytes written to f before are hidden and
	// both names must give the same content.
	ASSERT_EQ(mount(path("src").c_str(), path("f").c_str(), nullptr, MS_BIND, nullptr), 0);
	std::memset(env.dma(1), 0x5A, 64);

	struct {
		uint8_t fid;
		Payload params;
		std::vector<uint8_t> content;
	} cases[] = {
		{ 2, Payload().str("new"), { 'n', 'e', 'w' } },
		{ 6, Payload().u32(1).u32(64), std::vector<uint8_t>(64, 0x5A) },
	};
	for (auto &c : cases) {
		testing::internal::CaptureStderr();
		Result r = file(c.fid, path("f"), c.params);
		std::string log = testing::internal::GetCapturedStderr();
		EXPECT_EQ(r.cec, 0u) << "function " << int(c.fid);
		EXPECT_EQ(readFile(path("f")), c.content) << "function " << int(c.fid);
		EXPECT_EQ(readFile(path("src")), c.content) << "the mounted file itself";
		EXPECT_NE(log.find("<4>"), std::string::npos) << log;
		EXPECT_NE(log.find("writing in place"), std::string::npos) << log;
	}
	// Succeeds only if f is still a mount point. It also has to go before TearDown(), because a
	// mount point cannot be removed.
	EXPECT_EQ(umount(path("f").c_str()), 0) << "the mount stays";
	EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
		<< "temporary file left behind";
}

} // namespace
