// Images per second through the whole camera: the simulated FPGA, the
// broker, the real image processing manager running the sample program,
// the real HTTP image server, stand-ins for the system and jobs modules,
// while an HTTP client fetches /bmp and /jpg and a websocket client is
// connected. The FPGA model posts constant-grey 640 x 480 images as fast as
// results come back, two at a time in the works (kInFlight); the rate is
// that of the results over kImages images after a warm-up, and images
// whose results the manager dropped are counted apart. The bound is what the program's execute
// procedures alone allow: one image per their time, measured in-process on
// the same image before the camera starts. Re-runs itself in private
// network and IPC namespaces, under a user id of its own.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <mqueue.h>

#include "bench_camera.h"
#include "bench_stats.h"
#include "camera.h"
#include "http_client.h"
#include "sample_program.h"
#include "ws_test_client.h"

extern "C" {
#include "ips_msg.h"
#include "msc_protocol.h"
}

namespace {

constexpr uint16_t kW = 640, kH = 480; // the simulator's image section
constexpr uint8_t kGrey = 100;
constexpr int kWarmup = 100, kImages = 2000;
constexpr unsigned short kWsPort = 8082;
constexpr auto kHttpPeriod = std::chrono::milliseconds(50);
// Images handed over whose results are not back: one in the works, one
// waiting, as an acquisition keeps the manager busy without running ahead
// of the results.
constexpr int kInFlight = 2;

// The manager with the sample program in its work directory, configured
// for 640 x 480 from the fieldbus, the program applied as the jobs module
// applies an upload.
class Camera {
public:
	Camera()
	{
		procs_.start("mbr", ZOQ_BENCH_MBR, { "0" });
		procs_.start("SYS", e2e::Programs::standInModule(), { "SYS", "1", "0" });
		procs_.start("JOBS", e2e::Programs::standInModule(), { "JOBS", "5", "0" });
		procs_.start("httpdb", ZOQ_BENCH_HTTPDB, { "0" });
		const std::string work = procs_.dir + "/ipm";
		boost::filesystem::copy(VISION_PROGRAM_FIXTURE, work, boost::filesystem::copy_options::recursive);
		procs_.start("ipm", "/bin/sh", { "-c", "cd '" + work + "' && exec '" ZOQ_BENCH_IPM "' 0" },
			     { { "ZQ_VF_DIR", work } });
		if (!procs_.visReady() || !configure() || !applyProgram())
			throw std::runtime_error("the manager did not come up with the program");
		grey_ = procs_.dir + "/grey.raw";
		std::ofstream(grey_, std::ios::binary) << std::string(size_t(kW) * kH, char(kGrey));
	}

	struct Run {
		int results = 0, dropped = 0;
		double seconds = 0; // from the first post to the last result
	};

	// Posts n images, each as soon as a buffer is free, and takes every
	// result as it comes (the model keeps only its newest ones), until
	// none comes for a while after the last post; an image whose result
	// never came (the manager drops one when the FPGA side has not yet
	// taken the one before) counts as dropped. Exits when a result is
	// wrong or nothing moves.
	Run run(int n)
	{
		int posted = 0, lost = 0; // lost: results given up on
		Run out;
		auto t0 = bench::Clock::now(), last = t0, moved = t0;

		while (true) {
			while (takeResult(0))
				out.results++, last = moved = bench::Clock::now();
			if (posted < n && posted - out.results - lost < kInFlight) {
				uint32_t idx;
				int rc = zfcImgPost(ctl(), ZFS_IMG_RAW, grey_.c_str(), 1, 0, 0, &idx);
				if (rc == 0) {
					posted++;
					moved = bench::Clock::now();
					continue;
				}
				if (rc != -EBUSY)
					fail("post", rc);
			}
			if (takeResult(posted < n ? 50 : 2000)) {
				out.results++;
				last = moved = bench::Clock::now();
			} else if (posted == n) {
				break;
			} else if (posted - out.results - lost >= kInFlight) {
				lost = posted - out.results; // dropped: post the next
			} else if (bench::Clock::now() - moved > std::chrono::seconds(20)) {
				throw std::runtime_error("no image buffer came back");
			}
		}
		out.dropped = n - out.results;
		out.seconds = bench::us(t0, last) / 1e6;
		return out;
	}

private:
	int ctl() const { return procs_.ctl; }

	// The next result within waitMs; false when none came. Exits when it
	// is not the program's.
	bool takeResult(unsigned waitMs)
	{
		ZfcImgResult r;
		size_t len = 0;
		int rc = zfcImgResult(ctl(), waitMs, &r, block_.data(), block_.size(), &len);
		if (rc == -ETIMEDOUT)
			return false;
		if (rc != 0)
			fail("result", rc);
		if (!resultGood(block_, len))
			throw std::runtime_error("a result of " + std::to_string(len) + " bytes, not the program's");
		return true;
	}

	[[noreturn]] static void fail(const char* what, int rc)
	{
		throw std::runtime_error(std::string(what) + ": " + strerror(-rc));
	}

	bool configure()
	{
		ipsm_acq_config_versioned c{};
		c.v100.version = IPSM_ACQ_CONFIG_VERSION_100;
		c.v100.multiCapture = 1;
		c.v100.imageWidth = c.v100.imageWidthMax = kW;
		c.v100.imageHeight = c.v100.imageHeightMax = kH;
		ZfcMscRequest req = {};
		ZfcMscAnswer a = {};
		std::vector<uint8_t> back(ZFS_PAYLOAD_MAX);
		uint32_t slot;
		size_t len;
		req.pid = 1;
		req.mid = IPS_MID_IPM;
		req.fid = IPS_MSC_FID_OBJ_STD_W;
		req.oid = 0;
		req.pll = -1;
		req.payload = c.raw;
		req.len = 22;
		return zfcMscPost(ctl(), &req, &slot) == 0 &&
		       zfcMscAnswer(ctl(), slot, 5000, &a, back.data(), back.size(), &len) == 0 && a.cec == 0;
	}

	// APPLY_VP: the manager leaves while it loads, then comes back.
	bool applyProgram()
	{
		IpsMsg m{};
		m.hdr.eType = IPS_EVENT_TYPE_APPLY_VP;
		m.hdr.prior = IPS_MSG_PRIO_NORMAL;
		m.hdr.txMid = IPS_MID_JOBS;
		mqd_t q = mq_open(IPS_MQ_NAME_RX_IPM, O_WRONLY);
		if (q == (mqd_t)-1)
			return false;
		int rc = mq_send(q, reinterpret_cast<const char*>(m.raw), IPS_MSG_HDR_LEN, m.hdr.prior);
		mq_close(q);
		return rc == 0 && procs_.visReady(false, std::chrono::seconds(10)) &&
		       procs_.visReady(true, std::chrono::seconds(60));
	}

	// Status 0 and the image's mean grey in the sample program's outputs.
	static bool resultGood(std::vector<uint8_t>& block, size_t len)
	{
		uint32_t section = 0;
		if (len < 512)
			return false;
		auto* p = static_cast<uint8_t*>(
			DataId_find(reinterpret_cast<IdHeader*>(block.data()), DATA_ID_RESULTS, &section));
		uint16_t status, mean;
		if (!p || section < 12)
			return false;
		std::memcpy(&status, p, 2);
		std::memcpy(&mean, p + 8, 2);
		if (status != 0 || mean != kGrey)
			fprintf(stderr, "camera_bench: Status %u, MeanGrey %u\n", unsigned(status), unsigned(mean));
		return status == 0 && mean == kGrey;
	}

	bench::CameraProcesses procs_;
	std::string grey_;
	std::vector<uint8_t> block_ = std::vector<uint8_t>(4096);
};

// An HTTP client fetching /bmp and /jpg in turn, and a websocket client
// connected (its messages read and dropped), until stopped.
class Clients {
public:
	Clients()
	{
		if (!ws_.connect("127.0.0.1", kWsPort))
			throw std::runtime_error("no websocket connection");
		thread_ = std::thread([this] {
			bool jpg = false;
			while (!stop_) {
				auto r = httpdbtest::httpGet(jpg ? "/jpg" : "/bmp", "GET", 8080, false);
				(r.status == 200 ? served_ : failed_)++;
				jpg = !jpg;
				while (ws_.next(std::chrono::milliseconds(0)))
					;
				std::this_thread::sleep_for(kHttpPeriod);
			}
		});
	}
	~Clients()
	{
		stop_ = true;
		thread_.join();
		ws_.close();
	}
	int served() const { return served_; }
	int failed() const { return failed_; }

private:
	WsTestClient ws_;
	std::thread thread_;
	std::atomic<bool> stop_{false};
	std::atomic<int> served_{0}, failed_{0};
};

} // namespace

int main()
{
	if (access(ZOQ_AS_OWN_USER, X_OK) == 0)
		bench::enterNamespaces({ ZOQ_IN_NET_NS, ZOQ_IN_IPC_NS, ZOQ_AS_OWN_USER });
	else
		bench::enterNamespaces({ ZOQ_IN_NET_NS, ZOQ_IN_IPC_NS });
	printf("camera_bench: images per second through the whole camera (sample program,\n"
	       "%u x %u constant grey), an HTTP and a websocket client connected\n",
	       unsigned(kW), unsigned(kH));

	std::vector<double> procedures;
	{
		bench::ProgramCopy sample;
		bench::ProgramRun run(sample.path(), kW, kH, kGrey);
		procedures = run.procedures(50, 1000);
	}
	const double bound = 1e6 / bench::percentile(procedures, 50);

	Camera::Run run;
	int served = 0, failed = 0;
	try {
		Camera camera;
		Clients clients;
		camera.run(kWarmup);
		run = camera.run(kImages);
		served = clients.served();
		failed = clients.failed();
	} catch (const std::exception& e) {
		fprintf(stderr, "camera_bench: %s\n", e.what());
		return 1;
	}
	const double rate = run.results / run.seconds;
	bench::report("sample procedures' own time, per image", procedures);
	printf("%-36s %8.1f images/s\n", "bound set by the procedures", bound);
	printf("%-36s %8.1f images/s (%d results of %d images, %d dropped; %.1f%% below the bound)\n",
	       "whole camera, sustained", rate, run.results, kImages, run.dropped,
	       100.0 * (1.0 - rate / bound));
	printf("%-36s %d answered, %d failed\n", "HTTP requests meanwhile", served, failed);
	bench::line("camera_images_per_s", rate, "img/s", "procedure_bound_images_per_s", bound);
	bench::line("camera_images_dropped", run.dropped, "img", "images_posted", kImages);
	return 0;
}
