// What the server trusts of the state an earlier run kept: a file of
// another layout or cut short, a slot naming a buffer whose image the
// earlier run no longer held, and acquisition blocks whose image cannot fit
// a buffer; and what it does when the file is taken from under it: a
// second server, a cut while it runs.
#include "kept_module.h"
#include "queue_probe.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The file system's reservation of the server's calls, made to fail with
// this error while it is not 0 (this program's definition is the one the
// server's code calls).
static std::atomic<int> g_reserveFails{ 0 };
// While watched, how often the file read as whole right after its space
// was reserved, before the server wrote its state into it: a kill there
// would leave the next start a file it trusts with what was left of it.
static std::atomic<bool> g_reserveWatched{ false };
static std::atomic<int> g_wholeAtReserve{ 0 };

extern "C" int posix_fallocate(int fd, off_t offset, off_t len)
{
	using Reserve = int (*)(int, off_t, off_t);
	static const auto real = reinterpret_cast<Reserve>(dlsym(RTLD_NEXT, "posix_fallocate"));

	if (int err = g_reserveFails.load())
		return err;
	int err = real ? real(fd, offset, len) : ENOSYS;
	HttpdbKept k{};
	if (g_reserveWatched && pread(fd, &k, sizeof(k), 0) == ssize_t(sizeof(k)) &&
	    k.magic == HTTPDB_KEPT_MAGIC)
		g_wholeAtReserve++;
	return err;
}

namespace httpdbtest {
namespace {

// A kept state this build did not leave as it is: one of another layout
// (another build, after an update), or one cut short (empty, or shorter
// than this build's without a header of its own size: cut by a person or
// another program, or a start killed before its file had its size). Its
// slots would name the images of buffers 0 and 1, which somebody else
// holds now, and it would be marked running. The server can tell neither
// what that run held nor whether it died: it says so in one line,
// releases nothing, unregisters that run in case it is still registered,
// and keeps its own state in a file made anew, which marks this run.
struct Untrusted {
	const char *name;
	size_t fileSize;	// what is left of the file
	size_t headerSize;	// the size its header names
	uint32_t version;
	bool cut;		// said to be cut short, else of another layout
};

class UntrustedKeptFile : public KeptModule, public ::testing::WithParamInterface<Untrusted> {
protected:
	void SetUp() override
	{
		const Untrusted &p = GetParam();
		HttpdbKept h{};
		h.magic = HTTPDB_KEPT_MAGIC;
		h.size = static_cast<uint32_t>(p.headerSize);
		h.version = p.version;
		h.running = 1;
		h.current = httpdbKeptSlot(0, kNetTime0);
		h.inFlight = httpdbKeptSlot(1, kNetTime0 + 1);
		std::string bytes(p.fileSize, '\xA5');
		std::memcpy(bytes.data(), &h, std::min(sizeof(h), p.fileSize));
		int fd = open(keptPath().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
		ASSERT_GE(fd, 0) << strerror(errno);
		ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
		close(fd);
		KeptModule::SetUp();
	}
};

TEST_P(UntrustedKeptFile, IsMadeAnewAndTheRunBeforeIsUnregistered)
{
	const Untrusted &p = GetParam();
	const std::string line =
		p.cut ? "kept state cut short (" + std::to_string(p.fileSize) + " of " +
				std::to_string(sizeof(HttpdbKept)) + " bytes)"
		      : "kept state of another layout (" + std::to_string(p.fileSize) + " bytes)";
	EXPECT_EQ(count(startLog_, line), 1u) << startLog_;
	EXPECT_EQ(count(startLog_, "kept state "), 1u) << "one line: " << startLog_;
	IpsMsg msg{};
	for (uint8_t type : { IPS_EVENT_TYPE_UNREGISTER_IPSM, IPS_EVENT_TYPE_REGISTER_IPSM }) {
		ASSERT_GE(queueprobe::receiveWithin(mbrRx_, &msg, sizeof(msg), 2000), 0);
		EXPECT_EQ(msg.hdr.eType, type);
	}
	EXPECT_EQ(drainReleases(), std::vector<int>{}) << "nothing of that file is trusted";
	for (unsigned i : { 0u, 1u })
		EXPECT_EQ(descWord1(i) & 1u, 1u) << "buffer " << i << " left to its holder";
	pthread_mutex_lock(&d_.bufShuf.mutexBufShuf);
	EXPECT_FALSE(d_.bufShuf.currentValid);
	pthread_mutex_unlock(&d_.bufShuf.mutexBufShuf);

	// the new file is this build's and marks this run: a kill from now
	// on leaves it marked for the next start
	HttpdbKept *k = mapKept();
	ASSERT_NE(k, nullptr);
	struct stat st {};
	ASSERT_EQ(stat(keptPath().c_str(), &st), 0);
	EXPECT_EQ(size_t(st.st_size), sizeof(HttpdbKept));
	EXPECT_EQ(k->magic, HTTPDB_KEPT_MAGIC);
	EXPECT_EQ(k->size, sizeof(HttpdbKept));
	EXPECT_EQ(k->version, HTTPDB_KEPT_VERSION);
	EXPECT_EQ(k->running, 1u);
	EXPECT_EQ(k->current, 0u);
	EXPECT_EQ(k->inFlight, 0u);
	enter(2);
	EXPECT_EQ(k->current, httpdbKeptSlot(2, kNetTime0 + 2));
	unmapKept(k);
}

INSTANTIATE_TEST_SUITE_P(
	Files, UntrustedKeptFile,
	::testing::Values(
		Untrusted{ "Smaller", 36, 36, HTTPDB_KEPT_VERSION, false },
		Untrusted{ "Larger", sizeof(HttpdbKept) + 8, sizeof(HttpdbKept) + 8,
			   HTTPDB_KEPT_VERSION, false },
		Untrusted{ "SameSizeOtherVersion", sizeof(HttpdbKept), sizeof(HttpdbKept),
			   HTTPDB_KEPT_VERSION + 1, false },
		Untrusted{ "Empty", 0, 0, 0, true },
		Untrusted{ "CutInItsSlots", offsetof(HttpdbKept, inFlight) + 4, sizeof(HttpdbKept),
			   HTTPDB_KEPT_VERSION, true }),
	[](const auto &info) { return std::string(info.param.name); });

// A second server started while one runs (another build, by hand) must
// not take the first one's file for a killed run's, nor make it anew: it
// runs without kept state, says so once, and leaves the first one's
// registration alone.
TEST_F(KeptModule, ASecondServerLeavesTheFileOfTheOneThatRuns)
{
	enter(1);
	// the image is current before the server has finished keeping it
	ASSERT_TRUE(keptNames(1));
	HttpdbKept *k = mapKept();
	ASSERT_NE(k, nullptr);
	const HttpdbKept before = *k;

	testing::internal::CaptureStderr();
	HttpdbModuleData second{};
	const HttpdbLastRun last = httpdbKeptOpen(&second);
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(last, HTTPDB_LAST_RUN_RUNNING);
	EXPECT_EQ(second.kept, nullptr);
	EXPECT_EQ(count(err, "no kept state (" HTTPDB_KEPT_FILE ": held by another server that runs)"),
		  1u)
		<< err;
	EXPECT_EQ(std::memcmp(&before, k, sizeof(before)), 0) << "the first one's state changed";

	enter(2);
	EXPECT_EQ(drainReleases(), std::vector<int>{ 1 });
	EXPECT_EQ(k->current, httpdbKeptSlot(2, kNetTime0 + 2)) << "the first one still keeps it";
	unmapKept(k);
}

// A program of the server's user cuts the kept file short or removes it
// while the server runs (a person, another build). What the server holds
// is in its own memory: it writes the file anew from there, its space
// reserved again, with one line, as soon as it sees the change (while
// nothing else happens, so that a kill right after loses nothing), and at
// the next store at the latest.
class KeptFileDamagedWhileItRuns : public KeptModule,
				   public ::testing::WithParamInterface<KeptDamage> {
protected:
	// The loop wakes on the directory's change (a store looks at once) and
	// writes one page anew: far longer than that takes on a loaded
	// machine, far shorter than the run's own time limit.
	static constexpr std::chrono::seconds kWrittenAnew{ 10 };
};

TEST_P(KeptFileDamagedWhileItRuns, IsWrittenAnewWithWhatTheServerHolds)
{
	acqConfig(100, kW, kH);
	enter(1);
	testing::internal::CaptureStderr();
	g_wholeAtReserve = 0;
	g_reserveWatched = true;
	EXPECT_EQ(GetParam().damage(keptPath()), 0) << strerror(errno);
	const bool idle = keptNames(1, kWrittenAnew);
	EXPECT_EQ(GetParam().damage(keptPath()), 0) << strerror(errno);
	enter(2);
	const bool stored = keptNames(2, kWrittenAnew);
	g_reserveWatched = false;
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(g_wholeAtReserve, 0) << "the file read as whole before it was written anew";
	EXPECT_TRUE(idle) << "not written anew within " << kWrittenAnew.count()
			  << " s while nothing happened";
	EXPECT_TRUE(stored) << "not written anew within " << kWrittenAnew.count()
			    << " s of the next image";
	EXPECT_EQ(count(err, GetParam().line), 2u) << "one line each time: " << err;
	EXPECT_EQ(count(err, "no kept state"), 0u) << err;
	EXPECT_EQ(drainReleases(), std::vector<int>{ 1 });
}

INSTANTIATE_TEST_SUITE_P(Damages, KeptFileDamagedWhileItRuns,
			 ::testing::Values(kKeptCutToNothing, kKeptCutInItsSlots, kKeptRemoved,
					   kKeptRenamedAway),
			 [](const auto &info) { return std::string(info.param.name); });

// Another file put in the kept file's place (a person's copy) is not the
// server's to write over: it says once that it keeps no state in a file,
// leaves that one as it is, and makes its own again at the next store
// once that one has gone.
TEST_F(KeptModule, AnotherFileInItsPlaceIsLeftAloneUntilItGoes)
{
	acqConfig(100, kW, kH);
	enter(1);
	const std::string copy = keptPath() + ".copy", foreign(sizeof(HttpdbKept), '\x5A');
	FILE *f = fopen(copy.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(fwrite(foreign.data(), 1, foreign.size(), f), foreign.size());
	fclose(f);
	testing::internal::CaptureStderr();
	ASSERT_EQ(rename(copy.c_str(), keptPath().c_str()), 0);
	enter(2);
	enter(3);	// once 3 is current, the store of 2 tried too
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(count(err, "no kept state (" HTTPDB_KEPT_FILE ": removed, not written anew: " +
				     std::string(strerror(EEXIST)) + ")"),
		  1u)
		<< err;
	std::string bytes(foreign.size() + 1, '\0');
	f = fopen(keptPath().c_str(), "rb");
	ASSERT_NE(f, nullptr);
	bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
	fclose(f);
	EXPECT_EQ(bytes, foreign) << "written over";

	ASSERT_EQ(unlink(keptPath().c_str()), 0);
	testing::internal::CaptureStderr();
	enter(0);
	keptNames(0);
	err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(count(err, kKeptRemoved.line), 1u) << err;
	EXPECT_EQ(drainReleases(), (std::vector<int>{ 1, 2, 3 }));
}

// The header of a killed run is read, but the file's space cannot be
// reserved (a full /run; a failing map or SIGBUS handler takes the same
// way): what the header names is taken back all the same, and the file is
// left empty while the server cannot keep it (a kill then is not taken for
// a clean exit). It is written anew at the first store once it can be.
class KeptReserveFailsAtStart : public KeptModule {
protected:
	void SetUp() override
	{
		HttpdbKept *k = killedRunKept();
		ASSERT_NE(k, nullptr);
		k->inFlight = httpdbKeptSlot(0, kNetTime0);
		k->current = httpdbKeptSlot(1, kNetTime0 + 1);
		unmapKept(k);
		outstanding_[0] = outstanding_[1] = 1;
		g_reserveFails = EIO;
		KeptModule::SetUp();
	}
	void TearDown() override
	{
		g_reserveFails = 0;
		KeptModule::TearDown();
	}
};

TEST_F(KeptReserveFailsAtStart, TakesBackWhatTheHeaderNamesAndWritesTheFileOnceItCan)
{
	EXPECT_EQ(count(startLog_, "no kept state (" HTTPDB_KEPT_FILE ": " +
					   std::string(strerror(EIO)) + ")"),
		  1u)
		<< startLog_;
	EXPECT_EQ(count(startLog_, "no kept state"), 1u) << startLog_;
	EXPECT_EQ(drainReleases(), std::vector<int>{ 0 }) << "the killed run's image in flight";
	pthread_mutex_lock(&d_.bufShuf.mutexBufShuf);
	EXPECT_TRUE(d_.bufShuf.currentValid);
	EXPECT_EQ(d_.bufShuf.currentImgBuffer, 1u) << "the killed run's image is served";
	pthread_mutex_unlock(&d_.bufShuf.mutexBufShuf);
	struct stat st {};
	ASSERT_EQ(stat(keptPath().c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 0);

	testing::internal::CaptureStderr();
	acqConfig(100, kW, kH);	// the current image goes
	enter(2);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(count(err, "no kept state"), 0u) << "said once: " << err;

	g_reserveFails = 0;
	testing::internal::CaptureStderr();
	enter(3);
	keptNames(3);
	err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(count(err, kKeptCutToNothing.line), 1u) << err;
	EXPECT_EQ(drainReleases(), (std::vector<int>{ 1, 2 }));
}

// A run killed while its slots named buffer 0 (current) and, in flight, an
// image of buffer 1 that it has given back since. Either the FPGA refilled
// buffer 1 and the manager now holds it, processing the new image (another
// net time), or buffer 1 still lies with the FPGA, not yet refilled, with
// the net time the slot names (only its owner bit tells). Only buffer 0 is
// the earlier run's: buffer 1 is left alone, never released.
struct GivenBack {
	const char *name;
	uint32_t slotNetTime;	// the buffer holds kNetTime0 + 1
	bool ownerBit;		// held by the CPU (the manager) now
};

class KeptSlotOfAGivenBackBuffer : public KeptModule,
				   public ::testing::WithParamInterface<GivenBack> {
protected:
	void SetUp() override
	{
		HttpdbKept *k = killedRunKept();
		ASSERT_NE(k, nullptr);
		k->inFlight = httpdbKeptSlot(1, GetParam().slotNetTime);
		k->current = httpdbKeptSlot(0, kNetTime0);
		unmapKept(k);
		outstanding_[0] = 1;
		KeptModule::SetUp();
	}
	void beforeModuleInit() override
	{
		if (!GetParam().ownerBit)
			giveBack(1);
	}
};

TEST_P(KeptSlotOfAGivenBackBuffer, IsLeftToItsHolderAndTheEarlierRunsImageIsServed)
{
	EXPECT_NE(startLog_.find("Image[1] named by the kept state is not the one an earlier "
				 "run held: left alone"),
		  std::string::npos)
		<< startLog_;
	EXPECT_EQ(drainReleases(), std::vector<int>{}) << "buffer 1 is not released";
	EXPECT_EQ(descWord1(1) & 1u, GetParam().ownerBit ? 1u : 0u) << "buffer 1 untouched";
	pthread_mutex_lock(&d_.bufShuf.mutexBufShuf);
	EXPECT_TRUE(d_.bufShuf.currentValid);
	EXPECT_EQ(d_.bufShuf.currentImgBuffer, 0u);
	pthread_mutex_unlock(&d_.bufShuf.mutexBufShuf);

	// the manager hands its next image over as usual: 0 goes, 2 is current
	enter(2);
	EXPECT_EQ(drainReleases(), std::vector<int>{ 0 });
}

INSTANTIATE_TEST_SUITE_P(
	Buffers, KeptSlotOfAGivenBackBuffer,
	::testing::Values(GivenBack{ "RefilledAndHeldByTheManager", kNetTime0 - 7, true },
			  GivenBack{ "WithTheFpgaNotYetRefilled", kNetTime0 + 1, false }),
	[](const auto &info) { return std::string(info.param.name); });

// The two sources of an acquisition block at start, the kept one first:
// a block whose image cannot fit an image section is dropped with a line
// and the next source is used; a good one is taken.
struct BlockSources {
	const char *name;
	unsigned keptW, keptH;	// both 0: no kept block
	unsigned fileW, fileH;	// both 0: no stored file
	const char *dropped;	// the source named in the line, or null
	unsigned servedW;	// width of the block taken, 0: none
	int bmp;		// GET /bmp once an image is current
};

void writeBlock(uint8_t *b, unsigned w, unsigned h)
{
	std::memset(b, 0, IPS_ACQ_CONFIG_LEN);
	b[0] = ACQ_CONFIG_VERSION_100;
	b[ACQ_CONFIG_OFF_WIDTH] = w & 0xFF;
	b[ACQ_CONFIG_OFF_WIDTH + 1] = w >> 8;
	b[ACQ_CONFIG_OFF_HEIGHT] = h & 0xFF;
	b[ACQ_CONFIG_OFF_HEIGHT + 1] = h >> 8;
	// the image fills its section, as the manager lays it out
	b[ACQ_CONFIG_OFF_WIDTH_MAX] = w & 0xFF;
	b[ACQ_CONFIG_OFF_WIDTH_MAX + 1] = w >> 8;
	b[ACQ_CONFIG_OFF_HEIGHT_MAX] = h & 0xFF;
	b[ACQ_CONFIG_OFF_HEIGHT_MAX + 1] = h >> 8;
}

class AcqBlockAtStart : public KeptModule, public ::testing::WithParamInterface<BlockSources> {
protected:
	void SetUp() override
	{
		const BlockSources &p = GetParam();
		if (p.keptW || p.keptH) {
			HttpdbKept *k = killedRunKept();
			ASSERT_NE(k, nullptr);
			writeBlock(k->acqConfig, p.keptW, p.keptH);
			unmapKept(k);
		}
		if (p.fileW || p.fileH) {
			uint8_t b[IPS_ACQ_CONFIG_LEN];
			writeBlock(b, p.fileW, p.fileH);
			FILE *f = fopen(storedAcqConfig_.c_str(), "wb");
			ASSERT_NE(f, nullptr);
			ASSERT_EQ(fwrite(b, 1, sizeof(b), f), sizeof(b));
			fclose(f);
		}
		KeptModule::SetUp();
	}
};

TEST_P(AcqBlockAtStart, ABlockThatCannotFitIsDroppedForTheNextSource)
{
	const BlockSources &p = GetParam();
	const std::string line = std::string(p.dropped ? p.dropped : "") + " acquisition block: image ";
	EXPECT_EQ(count(startLog_, line), p.dropped ? 1u : 0u) << startLog_;

	pthread_mutex_lock(&d_.bufShuf.mutexBufShuf);
	const unsigned version = acqConfigU16(d_.acqConfig, 0);
	const unsigned width = acqConfigU16(d_.acqConfig, ACQ_CONFIG_OFF_WIDTH);
	pthread_mutex_unlock(&d_.bufShuf.mutexBufShuf);
	EXPECT_EQ(version, p.servedW ? 100u : 0u);
	EXPECT_EQ(width, p.servedW);

	// the bad block does not outlive this start
	HttpdbKept *k = mapKept();
	ASSERT_NE(k, nullptr);
	EXPECT_EQ(acqConfigU16(k->acqConfig, ACQ_CONFIG_OFF_WIDTH), p.servedW);
	unmapKept(k);

	fillBuffer(1, 4711);
	enter(1);
	EXPECT_EQ(httpGet("/bmp").status, p.bmp);
}

INSTANTIATE_TEST_SUITE_P(
	Sources, AcqBlockAtStart,
	::testing::Values(
		BlockSources{ "KeptGood", kW, kH, 0, 0, nullptr, kW, 200 },
		BlockSources{ "KeptTooLargeStoredGood", 65535, 65535, kW, kH, "kept", kW, 200 },
		BlockSources{ "KeptTooLargeNoStored", 65535, 65535, 0, 0, "kept", 0, 500 },
		BlockSources{ "StoredTooLarge", 0, 0, 65535, 65535, "stored", 0, 500 },
		// the image section's room: the buffer after the sections in front
		BlockSources{ "StoredOneRowTooMany", 0, 0, kW, (kBufSize - kPosImg) / kW + 1,
			      "stored", 0, 500 },
		// fits the buffer, but not this buffer's DataId 1: each request says so
		// no image at all: what the manager refuses is not taken either
		BlockSources{ "KeptZeroWidthStoredGood", 0, kH, kW, kH, "kept", kW, 200 },
		BlockSources{ "StoredZeroHeight", 0, 0, kW, 0, "stored", 0, 500 },
		BlockSources{ "StoredFillsTheBuffer", 0, 0, kW, (kBufSize - kPosImg) / kW, nullptr,
			      kW, 500 }),
	[](const auto &info) { return std::string(info.param.name); });

// A block that comes from the manager is taken as it is; when its JPEG
// output buffer cannot be had, the line names the image's size.
TEST_F(KeptModule, JpegBufferFailureNamesTheImageSize)
{
	testing::internal::CaptureStderr();
	acqConfig(100, 65535, 65535);
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("cannot allocate 65535*65535=4294836225 bytes for the JPG output buffer!"),
		  std::string::npos)
		<< err;
}

}  // namespace
}  // namespace httpdbtest
