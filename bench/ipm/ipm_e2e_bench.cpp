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
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "bench_camera.h"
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

// The broker, stand-ins for the system and jobs modules, the manager, and
// the test's end of the HTTP image server's queue.
struct Camera {
	bench::CameraProcesses procs;
	std::unique_ptr<e2e::HttpServerQueue> httpdb;
	int ctl = procs.ctl;

	// Takes IMG_DBENTER and gives the image back, as the HTTP server does.
	bool releaseImage()
	{
		IpsMsg m;
		if (!httpdb->next(m, 2000) || m.hdr.eType != IPS_EVENT_TYPE_IMG_DBENTER)
			return false;
		e2e::HttpServerQueue::release(m.img.imgIdx);
		return true;
	}

	Camera()
	{
		procs.start("mbr", ZOQ_BENCH_MBR, { "0" });
		httpdb = std::make_unique<e2e::HttpServerQueue>();
		procs.start("SYS", e2e::Programs::standInModule(), { "SYS", "1", "0" });
		procs.start("JOBS", e2e::Programs::standInModule(), { "JOBS", "5", "0" });
		mkdir((procs.dir + "/ipm").c_str(), 0755);
		procs.start("ipm", "/bin/sh",
			    { "-c", "cd '" + procs.dir + "/ipm' && exec '" ZOQ_BENCH_IPM "' 0" });
		if (!procs.visReady())
			throw std::runtime_error("modules did not register");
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
	Road road;
	std::vector<double> control;
	try {
		Camera cam;
		road = imageRoad(cam);
		control = bench::controlRoundTrips(cam.ctl, kWarmup, kRounds);
	} catch (const std::exception &e) {
		fprintf(stderr, "ipm_e2e_bench: %s\n", e.what());
		return 1;
	}
	if (road.road.empty() || control.empty())
		return 1;
	bench::report("POSIX queue ping-pong (baseline)", base);
	bench::report("image road, event to result taken", road.road);
	bench::ratio(road.road, base);
	bench::hopRatio("image road", road.road, base, 1);
	bench::report("image post (model writes the block)", road.post);
	bench::report("control socket round trip", control);
	bench::line("image_road_median", bench::percentile(road.road, 50), "us",
		    "queue_ping_pong_median", bench::percentile(base, 50));
	return 0;
}
