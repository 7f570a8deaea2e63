// Per-image overhead of the whole image road with the simulated FPGA: the
// FPGA model hands an image over and raises its event, the broker sends
// IMG_READY (one queue hop), the manager (built with the vision runtime
// double, doing no work) runs vsm_operation and hands the result over, and
// the model takes it. Measured from the answer to the post (the event is
// raised by then) to the result in hand, against a POSIX-queue ping-pong
// between two processes in the same run. Both ends pass the simulator's
// control socket, whose round trip is printed as well; the post itself
// (the model writing a 640 x 480 image block) is printed apart.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "bench_stats.h"
#include "control_round_trip.h"
#include "camera.h"
#include "ipm_http_server.h"
#include "child_process.h"
#include "notify_socket.h"

extern "C" {
#include "ips_msg.h"
#include "zoq_fpga_client.h"
#include "zoq_pcie_drv_ioctl.h"
}

namespace {

constexpr int kWarmup = 200;
constexpr int kRounds = 3000;

using e2e::ChildProcess;
using e2e::NotifySocket;

struct Camera {
	std::string dir, socket;
	std::vector<std::unique_ptr<NotifySocket>> notify;
	std::vector<std::unique_ptr<ChildProcess>> procs;
	int ctl = -1;
	std::unique_ptr<e2e::HttpServerQueue> httpdb;

	ChildProcess::Env deviceEnv() const
	{
		return { { "LD_PRELOAD", e2e::Programs::preload() },
			 { "ZOQ_FPGA_SIM_SOCKET", socket },
			 { "ASAN_OPTIONS", "verify_asan_link_order=0" } };
	}

	void start(const std::string &name, const std::string &path,
		   const std::vector<std::string> &args, ChildProcess::Env env = {})
	{
		notify.push_back(std::make_unique<NotifySocket>(dir + "/" + name + ".notify"));
		for (const auto &kv : deviceEnv())
			env[kv.first] = kv.second;
		env["NOTIFY_SOCKET"] = notify.back()->path();
		procs.push_back(std::make_unique<ChildProcess>(name, path, args, env, dir));
		if (!notify.back()->waitFor("READY=1", std::chrono::seconds(10))) {
			fprintf(stderr, "%s did not start:\n%s", name.c_str(),
				procs.back()->stderrText().c_str());
			exit(1);
		}
	}

	// Takes IMG_DBENTER and gives the image back, as the HTTP server does.
	bool releaseImage()
	{
		IpsMsg m;
		if (!httpdb->next(m, 2000) || m.hdr.eType != IPS_EVENT_TYPE_IMG_DBENTER)
			return false;
		e2e::HttpServerQueue::release(m.img.imgIdx);
		return true;
	}

	bool visReady()
	{
		uint32_t v = 0;
		for (int k = 0; k < 500; k++) {
			if (zfcRegRead(ctl, ZPD_REG_CPU_CTRL, &v) == 0 &&
			    (v & ZPD_CPU_CTRL_VIS_READY))
				return true;
			usleep(10000);
		}
		return false;
	}

	void up()
	{
		char tmpl[] = "/tmp/ipm-e2e-bench-XXXXXX";
		if (!mkdtemp(tmpl))
			exit(1);
		dir = tmpl;
		socket = dir + "/fpga.sock";
		procs.push_back(std::make_unique<ChildProcess>(
			"fpga_sim", e2e::Programs::sim(),
			std::vector<std::string>{ "--socket", socket }, ChildProcess::Env{}, dir));
		if (!procs.back()->waitForStdout("ready", std::chrono::seconds(10)))
			exit(1);
		ctl = zfcConnect(socket.c_str());
		start("mbr", ZOQ_BENCH_MBR, { "0" });
		httpdb = std::make_unique<e2e::HttpServerQueue>();
		start("SYS", e2e::Programs::standInModule(), { "SYS", "1", "0" });
		start("JOBS", e2e::Programs::standInModule(), { "JOBS", "5", "0" });
		mkdir((dir + "/ipm").c_str(), 0755);
		start("ipm", "/bin/sh",
		      { "-c", "cd '" + dir + "/ipm' && exec '" ZOQ_BENCH_IPM "' 0" });
		if (!visReady()) {
			fprintf(stderr, "modules did not register\n");
			exit(1);
		}
	}

	void down()
	{
		zfcAppExit(ctl);
		for (size_t k = procs.size(); k-- > 1;)
			if (!procs[k]->wait(std::chrono::seconds(5)))
				procs[k]->kill();
		zfcClose(ctl);
		procs[0]->signal(SIGTERM);
		if (!procs[0]->wait(std::chrono::seconds(5)))
			procs[0]->kill();
		httpdb.reset();
		procs.clear();
		notify.clear();
		std::string rm = "rm -rf '" + dir + "'";
		if (system(rm.c_str()) != 0)
			fprintf(stderr, "could not remove %s\n", dir.c_str());
	}
};

struct Road {
	std::vector<double> road, post;
};

Road imageRoad(Camera &cam)
{
	std::vector<uint8_t> block(1024);
	Road out;

	for (int k = 0; k < kWarmup + kRounds; k++) {
		ZfcImgResult r;
		uint32_t idx;
		size_t len;

		auto t0 = bench::Clock::now();
		int rc = zfcImgPost(cam.ctl, ZFS_IMG_PATTERN, nullptr, 1, 0, 0, &idx);
		for (int retry = 0; rc == -EBUSY && retry < 1000; retry++) {
			// the broker has not yet returned the last image: not timed
			usleep(100);
			t0 = bench::Clock::now();
			rc = zfcImgPost(cam.ctl, ZFS_IMG_PATTERN, nullptr, 1, 0, 0, &idx);
		}
		auto t1 = bench::Clock::now();
		if (rc == 0)
			rc = zfcImgResult(cam.ctl, 2000, &r, block.data(), block.size(), &len);
		auto t2 = bench::Clock::now();
		if (rc != 0 || !cam.releaseImage()) {
			fprintf(stderr, "image %d: %s\n", k, rc ? strerror(-rc) : "no IMG_DBENTER");
			return {};
		}
		if (k >= kWarmup) {
			out.post.push_back(bench::us(t0, t1));
			out.road.push_back(bench::us(t1, t2));
		}
	}
	return out;
}

} // namespace

int main()
{
	bench::enterIpcNamespace(ZOQ_IN_IPC_NS);
	printf("ipm_e2e_bench: FPGA model post -> broker -> IMG_READY -> vsm_operation (double)\n"
	       "-> hand-over -> result taken by the model\n");
	std::vector<double> base = bench::pingPong(kWarmup, kRounds);
	Camera cam;
	cam.up();
	Road road = imageRoad(cam);
	std::vector<double> control = bench::controlRoundTrips(cam.ctl, kWarmup, kRounds);
	cam.down();
	if (road.road.empty() || control.empty())
		return 1;
	bench::report("POSIX queue ping-pong (baseline)", base);
	bench::report("image road, event to result taken", road.road);
	bench::ratio(road.road, base);
	bench::hopRatio("image road", road.road, base, 1);
	bench::report("image post (model writes the block)", road.post);
	bench::report("control socket round trip", control);
	return 0;
}
