/*
 * Starts a simulator daemon, opens a control connection to it and points the process environment
 * at its socket, so that later device opens can find it. The mapping functions work on an open
 * device descriptor: ioctl reports handles, mapHandle turns them into memory, and unmapChannel
 * undoes what mapChannel recorded.
 */
#include "sim_fixture.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zoq_pcie_drv_ioctl.h"

namespace {

std::string uniqueSocket()
{
	// The pid separates test processes running at once, the counter separates daemons within one
	// process.
	static std::atomic<int> n{0};
	return "/tmp/zfs-test-" + std::to_string(getpid()) + "-" +
	       std::to_string(n++) + ".sock";
}

} // namespace

int waitChild(pid_t pid, std::chrono::milliseconds timeout)
{
	int st = -1;
	// With WNOHANG, waitpid gives 0 while the child still runs, so the poll goes on until it
	// returns this pid.
	if (e2e::waitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; }, timeout,
			   std::chrono::milliseconds(5)))
		return st;
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);	// killed: it ends now
	return -1;
}

SimDaemon::SimDaemon(std::vector<std::string> args) : socket_(uniqueSocket())
{
	std::vector<const char *> argv;
	for (auto &a : args)
		argv.push_back(a.c_str());
	// The list ends with a null pointer; its strings belong to args, which outlives the call.
	argv.push_back(nullptr);
	int err = zfcDaemonStart(ZFS_DAEMON_PATH, socket_.c_str(), argv.data(),
				 &pid_);
	if (err) {
		ADD_FAILURE() << "daemon did not start: " << strerror(-err);
		// With pid_ at -1 running() is false and the destructor has nothing to stop.
		pid_ = -1;
		return;
	}
	ctl_ = zfcConnect(socket_.c_str());
	EXPECT_GE(ctl_, 0) << strerror(-ctl_);
	useSocket(socket_);
}

SimDaemon::~SimDaemon()
{
	if (pid_ > 0) {
		int st = stop();
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
			<< "daemon ended with status " << st;
	}
}

int SimDaemon::stop()
{
	int st = -1;
	zfcClose(ctl_);
	ctl_ = -1;
	if (pid_ > 0) {
		EXPECT_EQ(zfcDaemonStop(pid_, &st, stop_wait_ms), 0);
	}
	// Keeps the destructor from stopping the daemon again after a test has called stop() itself.
	pid_ = -1;
	return st;
}

void useSocket(const std::string &path)
{
	setenv(ZFS_SOCKET_ENV, path.c_str(), 1);
}

static void *mapHandle(int fd, uint32_t hnd, size_t len)
{
	// The handle counts pages: handle 3 with 4096-byte pages maps from offset 12288.
	void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
		       static_cast<off_t>(hnd) * sysconf(_SC_PAGESIZE));
	return p == MAP_FAILED ? nullptr : p;
}

bool mapChannel(int fd, unsigned chan, MappedDir dirs[2])
{
	ZpdIoctlArg arg{};
	arg.w[0] = chan;
	if (ioctl(fd, ZPD_IOCTL_CMD_GET_COM_CHAN_INFO, &arg) != 0) {
		ADD_FAILURE() << "GET_COM_CHAN_INFO: " << strerror(errno);
		return false;
	}
	ZpdComChanInfo info;
	memcpy(&info, arg.w, sizeof(info));
	for (int d = 0; d < 2; d++) {
		const ZpdComDirInfo &di = info.dir[d];
		dirs[d].num = di.num;
		dirs[d].size = di.bufSize;
		dirs[d].desc = static_cast<uint32_t *>(
			mapHandle(fd, di.descTabHnd, di.num * 8u));
		if (!dirs[d].desc) {
			ADD_FAILURE() << "descriptor table not mapped";
			return false;
		}
		for (uint32_t i = 0; i < di.num; i++) {
			auto *b = static_cast<uint8_t *>(
				mapHandle(fd, di.objHndRange[0] + i, di.bufSize));
			if (!b) {
				ADD_FAILURE() << "buffer " << i << " not mapped";
				return false;
			}
			// Buffers are appended, so dirs must come in empty. After a failure it holds just what
			// was mapped, which unmapChannel can release.
			dirs[d].buf.push_back(b);
		}
	}
	return true;
}

void unmapChannel(MappedDir dirs[2])
{
	for (int d = 0; d < 2; d++) {
		for (auto *b : dirs[d].buf)
			munmap(b, dirs[d].size);
		if (dirs[d].desc)
			munmap(dirs[d].desc, dirs[d].num * 8u);
		dirs[d] = MappedDir();
	}
}

uint8_t *mapBar0(int fd, uint32_t *len)
{
	ZpdIoctlArg arg{};
	if (ioctl(fd, ZPD_IOCTL_CMD_GET_BAR_INFO, &arg) != 0)
		return nullptr;
	ZpdBarInfo bar;
	memcpy(&bar, arg.w, sizeof(bar));
	*len = bar.len;
	return static_cast<uint8_t *>(mapHandle(fd, bar.hnd, bar.len));
}

uint32_t load32(const void *p)
{
	// Acquire here pairs with release in store32: a reader that sees a stored value also sees the
	// writes made before it.
	return __atomic_load_n(static_cast<const uint32_t *>(p), __ATOMIC_ACQUIRE);
}

void store32(void *p, uint32_t v)
{
	__atomic_store_n(static_cast<uint32_t *>(p), v, __ATOMIC_RELEASE);
}
