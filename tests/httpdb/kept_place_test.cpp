// What the server makes of the place of its kept state, as root (as the
// camera runs it; this program is registered to run as root): a place
// that is not its own, and a runtime file system with no room left.
#include "kept_module.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include "kept_state.h"
}

namespace httpdbtest {
namespace {

// Where the kept state would lie is not the server's alone: another user
// could have made or could change what it reads there. The server runs
// without kept state, says why once, leaves what it found alone and serves.
// The camera runs it as root, for whom no permission stands in the way:
// only its own checks refuse.
struct NotItsOwn {
	const char *name;
	void (*plant)(const std::string &dir, const std::string &file);
	const char *why;
	const char *watched;	// a file in the directory that must stay as planted
};

void writeBytes(const std::string &path, const std::string &bytes, mode_t mode)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
	ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
	EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
	EXPECT_EQ(fchmod(fd, mode), 0);
	close(fd);
}

// Bytes of no layout, where a file of another layout would be made anew.
const std::string kForeign(sizeof(HttpdbKept), '\x5A');

// Any user but the one the tests run as.
constexpr uid_t kOtherUser = 4242;

class KeptStateNotItsOwn : public KeptModule, public ::testing::WithParamInterface<NotItsOwn> {
protected:
	void SetUp() override
	{
		ASSERT_EQ(geteuid(), 0u) << "registered to run as root";
		GetParam().plant(runtimeDir_, keptPath());
		if (HasFatalFailure())
			return;
		KeptModule::SetUp();
	}
	std::string bytesAt(const std::string &path)
	{
		std::string b(kForeign.size() + 1, '\0');
		int fd = open(path.c_str(), O_RDONLY);
		ssize_t n = fd < 0 ? -1 : read(fd, b.data(), b.size());
		if (fd >= 0)
			close(fd);
		b.resize(n < 0 ? 0 : size_t(n));
		return b;
	}
};

TEST_P(KeptStateNotItsOwn, RunsWithoutItAndSaysWhyOnce)
{
	const std::string line = std::string("no kept state (");
	EXPECT_EQ(count(startLog_, line), 1u) << startLog_;
	EXPECT_NE(startLog_.find(GetParam().why), std::string::npos) << startLog_;
	EXPECT_EQ(count(startLog_, "kept state of another layout"), 0u) << startLog_;
	EXPECT_EQ(d_.kept, nullptr);
	if (GetParam().watched) {
		EXPECT_EQ(bytesAt(runtimeDir_ + "/" + GetParam().watched), kForeign) << "left alone";
	}

	enter(1);
	enter(2);
	EXPECT_EQ(drainReleases(), std::vector<int>{ 1 }) << "the server serves";
}

INSTANTIATE_TEST_SUITE_P(
	Places, KeptStateNotItsOwn,
	::testing::Values(
		NotItsOwn{ "NoRuntimeDirectory",
			   [](const std::string &dir, const std::string &) {
				   writeBytes(dir + "/elsewhere", kForeign, 0600);
				   unsetenv("RUNTIME_DIRECTORY");
			   },
			   "RUNTIME_DIRECTORY is not set", "elsewhere" },
		NotItsOwn{ "DirectoryWritableByOthers",
			   [](const std::string &dir, const std::string &) {
				   ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
			   },
			   "writable by other users", nullptr },
		NotItsOwn{ "FileIsALink",
			   [](const std::string &dir, const std::string &file) {
				   writeBytes(dir + "/elsewhere", kForeign, 0600);
				   ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), file.c_str()), 0);
			   },
			   strerror(ELOOP), "elsewhere" },
		NotItsOwn{ "FileWritableByOthers",
			   [](const std::string &, const std::string &file) {
				   writeBytes(file, kForeign, 0666);
			   },
			   "writable by other users", HTTPDB_KEPT_FILE },
		NotItsOwn{ "FileLinkedElsewhere",
			   [](const std::string &dir, const std::string &file) {
				   writeBytes(dir + "/elsewhere", kForeign, 0600);
				   ASSERT_EQ(link((dir + "/elsewhere").c_str(), file.c_str()), 0);
			   },
			   "linked elsewhere", "elsewhere" },
		NotItsOwn{ "FileOfAnotherUser",
			   [](const std::string &, const std::string &file) {
				   writeBytes(file, kForeign, 0600);
				   ASSERT_EQ(chown(file.c_str(), kOtherUser, kOtherUser), 0);
			   },
			   "owned by another user", HTTPDB_KEPT_FILE },
		NotItsOwn{ "DirectoryOfAnotherUser",
			   [](const std::string &dir, const std::string &file) {
				   writeBytes(file, kForeign, 0600);
				   ASSERT_EQ(chown(dir.c_str(), kOtherUser, kOtherUser), 0);
			   },
			   "owned by another user", HTTPDB_KEPT_FILE },
		NotItsOwn{ "DirectoryIsALink",
			   [](const std::string &dir, const std::string &) {
				   ASSERT_EQ(mkdir((dir + "/real").c_str(), 0700), 0);
				   writeBytes(dir + "/real/" HTTPDB_KEPT_FILE, kForeign, 0600);
				   ASSERT_EQ(symlink("real", (dir + "/link").c_str()), 0);
				   setenv("RUNTIME_DIRECTORY", (dir + "/link").c_str(), 1);
			   },
			   strerror(ENOTDIR), "real/" HTTPDB_KEPT_FILE }),
	[](const auto &info) { return std::string(info.param.name); });

// The runtime directory on a file system with no room left (a full
// /run): the kept file's space cannot be reserved, where a store into a
// hole of it would end the server with SIGBUS. The server keeps its state
// in its own memory, says so once and leaves the file empty while it
// cannot write it, so that a kill is not taken for a clean exit (the next
// start says it cannot know what this run held). Once there is room, the
// next store writes the file.
class KeptOnAFullFileSystem : public KeptModule {
protected:
	~KeptOnAFullFileSystem() override
	{
		if (mounted_)
			umount2(runtimeDir_.c_str(), MNT_DETACH);
	}
	void SetUp() override
	{
		// a tmpfs of one page, in a mount namespace of this process's own
		// that shares nothing with the one it came from
		ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno) << ": run as root";
		ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
			<< strerror(errno);
		ASSERT_EQ(mount("zoq-httpdb-full", runtimeDir_.c_str(), "tmpfs",
				MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,mode=0700"),
			  0)
			<< strerror(errno);
		mounted_ = true;
		int fd = open(filler().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
		ASSERT_GE(fd, 0) << strerror(errno);
		const std::string page(4096, 'x');
		while (write(fd, page.data(), page.size()) > 0) {
		}
		EXPECT_EQ(errno, ENOSPC);
		close(fd);
		KeptModule::SetUp();
	}
	std::string filler() const { return runtimeDir_ + "/filler"; }

	bool mounted_ = false;
};

TEST_F(KeptOnAFullFileSystem, SaysSoOnceServesAndWritesTheFileOnceThereIsRoom)
{
	EXPECT_EQ(count(startLog_, "no kept state ("), 1u) << startLog_;
	EXPECT_EQ(count(startLog_, std::string("no kept state (" HTTPDB_KEPT_FILE ": ") +
					   strerror(ENOSPC) + ")"),
		  1u)
		<< startLog_;
	acqConfig(100, kW, kH);
	enter(1);
	enter(2);
	EXPECT_EQ(drainReleases(), std::vector<int>{ 1 });
	struct stat st {};
	ASSERT_EQ(stat(keptPath().c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 0) << "what a kill now leaves";

	// with room again, the next store writes what the server holds
	ASSERT_EQ(unlink(filler().c_str()), 0);
	testing::internal::CaptureStderr();
	enter(3);
	keptNames(3);
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(count(err, kKeptCutToNothing.line), 1u) << err;
	EXPECT_EQ(drainReleases(), std::vector<int>{ 2 });
}

}  // namespace
}  // namespace httpdbtest
