// MSC round trip through the broker against a plain POSIX-queue ping-pong
// between two processes. Prints median and 99th percentile of both and
// their ratio. Needs queues of 256 messages: it re-runs itself in a private
// IPC namespace (tests/tools/in-ipc-ns) when the host's limit is lower.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mqueue.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "camera.h"

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWarmup = 200;
constexpr int kRounds = 5000;
constexpr size_t kPayload = 64;

struct Figures {
	double median, p99;
};

Figures summarise(std::vector<double> us)
{
	std::sort(us.begin(), us.end());
	return { us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)] };
}

long msgMax()
{
	std::ifstream in("/proc/sys/fs/mqueue/msg_max");
	long v = 0;
	in >> v;
	return v;
}

// Round trips of echo requests from the FPGA model to module mid's object 125.
std::vector<double> mscRoundTrips(int ctl, uint8_t mid)
{
	std::vector<uint8_t> payload(kPayload, 0x5A), back(ZFS_PAYLOAD_MAX);
	std::vector<double> us;

	for (int i = 0; i < kWarmup + kRounds; i++) {
		ZfcMscRequest req = {};
		ZfcMscAnswer a = {};
		uint32_t slot;
		size_t len;

		req.pid = (uint32_t)i + 1;
		req.mid = mid;
		req.fid = 15;
		req.oid = 125;
		req.pll = -1;
		req.payload = payload.data();
		req.len = payload.size();
		auto t0 = Clock::now();
		if (zfcMscPost(ctl, &req, &slot) != 0 ||
		    zfcMscAnswer(ctl, slot, 2000, &a, back.data(), back.size(), &len) != 0 ||
		    a.cec != 0 || len != kPayload) {
			fprintf(stderr, "round trip %d to module %u failed\n", i, mid);
			exit(1);
		}
		if (i >= kWarmup)
			us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
	}
	return us;
}

// The same message size and queue depth as the broker's queues.
std::vector<double> queuePingPong()
{
	struct mq_attr attr = {};
	attr.mq_maxmsg = 256;
	attr.mq_msgsize = 128;
	mq_unlink("/bench_ping");
	mq_unlink("/bench_pong");
	mqd_t ping = mq_open("/bench_ping", O_RDWR | O_CREAT, 0600, &attr);
	mqd_t pong = mq_open("/bench_pong", O_RDWR | O_CREAT, 0600, &attr);
	if (ping == (mqd_t)-1 || pong == (mqd_t)-1) {
		perror("mq_open");
		exit(1);
	}
	pid_t child = fork();
	if (child == 0) {
		char buf[128];
		for (int i = 0; i < kWarmup + kRounds; i++) {
			ssize_t n = mq_receive(ping, buf, sizeof(buf), nullptr);
			mq_send(pong, buf, (size_t)n, 1);
		}
		_exit(0);
	}
	std::vector<double> us;
	char msg[10] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }, buf[128];
	for (int i = 0; i < kWarmup + kRounds; i++) {
		auto t0 = Clock::now();
		mq_send(ping, msg, sizeof(msg), 1);
		mq_receive(pong, buf, sizeof(buf), nullptr);
		if (i >= kWarmup)
			us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
	}
	waitpid(child, nullptr, 0);
	mq_unlink("/bench_ping");
	mq_unlink("/bench_pong");
	return us;
}

void print(const char *what, const Figures &f)
{
	printf("%-44s median %9.1f us   p99 %9.1f us\n", what, f.median, f.p99);
}

} // namespace

int main(int argc, char **argv)
{
	if (msgMax() < 256 && !getenv("ZOQ_BENCH_IN_NS")) {
		setenv("ZOQ_BENCH_IN_NS", "1", 1);
		execl(ZOQ_IN_IPC_NS, ZOQ_IN_IPC_NS, argv[0], (char *)nullptr);
		perror("in-ipc-ns");
		return 1;
	}
	(void)argc;

	char tmpl[] = "/tmp/zoq-bench-XXXXXX";
	std::string dir = mkdtemp(tmpl);
	std::string sock = dir + "/fpga.sock";
	ChildProcess sim("fpga_sim", Programs::sim(), { "--socket", sock }, {}, dir);
	if (!sim.waitForStdout("ready", std::chrono::seconds(10))) {
		fprintf(stderr, "simulator did not start:\n%s", sim.stderrText().c_str());
		return 1;
	}
	ChildProcess::Env env = {
		{ "LD_PRELOAD", Programs::preload() },
		{ ZFS_SOCKET_ENV, sock },
		{ "ASAN_OPTIONS", "verify_asan_link_order=0" },
	};
	NotifySocket mbrReady(dir + "/mbr.notify"), sysReady(dir + "/sys.notify");
	env["NOTIFY_SOCKET"] = mbrReady.path();
	ChildProcess mbr("mbr", ZOQ_BENCH_MBR, { "0" }, env, dir);
	env["NOTIFY_SOCKET"] = sysReady.path();
	bool up = mbrReady.waitFor("READY=1", std::chrono::seconds(10));
	ChildProcess sys("sys", Programs::standInModule(), { "SYS", "1", "0" }, env, dir);
	up = up && sysReady.waitFor("READY=1", std::chrono::seconds(10));
	int ctl = zfcConnect(sock.c_str());
	if (!up || ctl < 0) {
		fprintf(stderr, "broker did not start:\n%s", mbr.stderrText().c_str());
		return 1;
	}

	printf("%d round trips of %zu payload bytes after %d warm-up\n", kRounds, kPayload,
	       kWarmup);
	printf("(the simulated FPGA looks for answers by polling BAR 0; its poll period\n"
	       " bounds the MSC figures from below)\n");
	Figures broker = summarise(mscRoundTrips(ctl, 0));
	Figures module = summarise(mscRoundTrips(ctl, 1));
	Figures queue = summarise(queuePingPong());
	print("MSC echo, FPGA model -> broker (object 125)", broker);
	print("MSC echo, FPGA model -> broker -> module 1", module);
	print("POSIX queue ping-pong, two processes", queue);
	printf("ratio broker/queue: median %.1f  p99 %.1f\n", broker.median / queue.median,
	       broker.p99 / queue.p99);
	printf("ratio module/queue: median %.1f  p99 %.1f\n", module.median / queue.median,
	       module.p99 / queue.p99);

	zfcAppExit(ctl);
	zfcClose(ctl);
	if (!mbr.wait(std::chrono::seconds(5)))
		mbr.kill();
	if (!sys.wait(std::chrono::seconds(5)))
		sys.kill();
	sim.signal(SIGTERM);
	if (!sim.wait(std::chrono::seconds(5)))
		sim.kill();
	std::filesystem::remove_all(dir);
	return 0;
}
