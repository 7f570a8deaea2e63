// MSC round trip through the broker against a plain POSIX-queue ping-pong
// between two processes, in the same run: echo requests from the FPGA
// model to object 125 of the broker itself and of a module. Either road
// makes two queue hops (the broker's driver thread to the serving thread,
// the answer to the broker's transmit thread). Both ends pass the
// simulator's control socket, whose round trip is printed as well. Needs
// queues of 256 messages: it re-runs itself in a private IPC namespace.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "control_round_trip.h"
#include "camera.h"

using namespace e2e;
using bench::Clock;

namespace {

constexpr int kWarmup = 200;
constexpr int kRounds = 5000;
constexpr size_t kPayload = 64;
constexpr unsigned kHops = 2;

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
			us.push_back(bench::us(t0, Clock::now()));
	}
	return us;
}

} // namespace

int main()
{
	bench::enterIpcNamespace(ZOQ_IN_IPC_NS);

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

	printf("mbr_bench: %d MSC echo round trips of %zu payload bytes after %d warm-up\n",
	       kRounds, kPayload, kWarmup);
	std::vector<double> broker = mscRoundTrips(ctl, 0);
	std::vector<double> module = mscRoundTrips(ctl, 1);
	std::vector<double> control = bench::controlRoundTrips(ctl, kWarmup, kRounds);
	std::vector<double> queue = bench::pingPong(kWarmup, kRounds);
	bench::report("POSIX queue ping-pong (baseline)", queue);
	bench::report("MSC echo, broker (object 125)", broker);
	bench::ratio(broker, queue);
	bench::hopRatio("MSC echo, broker", broker, queue, kHops);
	bench::report("MSC echo, broker -> module 1", module);
	bench::ratio(module, queue);
	bench::hopRatio("MSC echo, module 1", module, queue, kHops);
	bench::report("control socket round trip", control);
	const double base = bench::percentile(queue, 50);
	bench::line("msc_round_trip_broker_median", bench::percentile(broker, 50), "us",
		    "queue_ping_pong_median", base);
	bench::line("msc_round_trip_module_median", bench::percentile(module, 50), "us",
		    "queue_ping_pong_median", base);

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
