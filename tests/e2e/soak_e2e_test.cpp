// Soak of the whole camera: thousands of test-pattern images at the highest
// rate the simulated FPGA sustains, while websocket clients connect, ask
// for the state and leave and HTTP clients fetch /bmp and /jpg. Every image
// is accounted for (its result reached the FPGA, or the manager dropped it
// and said so), results keep coming all along, every image buffer goes back
// to the FPGA, the modules' resident memory stays flat after warm-up and no
// sanitizer reports anything (checked at tear-down). How many results are
// dropped depends on how fast the simulator takes them, which a loaded
// machine decides: no share is asked for. ZOQ_SOAK_IMAGES scales the run.
#include "whole_camera.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "http_client.h"
#include "ws_test_client.h"

namespace {

using namespace e2e;
using httpdbtest::httpGet;

constexpr unsigned short kWsPort = 8082;
// growth of resident memory that counts as a leak (ASan keeps freed
// memory in quarantine for a while, which a bound this size absorbs)
constexpr long kRssGrowthKb = 8 * 1024;

// Websocket clients one after the other: connect, get_state, close.
void websocketClients(const std::atomic<bool> &done, std::atomic<unsigned> &answered,
		      std::atomic<unsigned> &failed)
{
	while (!done) {
		WsTestClient c;
		if (!c.connect("127.0.0.1", kWsPort)) {
			failed++;
			std::this_thread::sleep_for(100ms);
			continue;
		}
		c.send_text(R"({"meta":{"command":"get_state"}})");
		bool got = false;
		// images arrive as binary messages in between
		while (auto m = c.next(30s)) {
			if (!m->binary && m->payload.find("\"get_state\"") != std::string::npos &&
			    m->payload.find("\"active\":1") == std::string::npos) {
				got = true;
				break;
			}
		}
		(got ? answered : failed)++;
		c.close();
	}
}

void httpClients(const std::atomic<bool> &done, std::atomic<unsigned> &served,
		 std::atomic<unsigned> &failed)
{
	while (!done) {
		for (const char *path : { "/bmp", "/jpg" }) {
			auto r = httpGet(path, "GET", 8080, false);
			(r.curlCode == 0 && r.status == 200 && r.bodyBytes > 0 ? served : failed)++;
		}
		std::this_thread::sleep_for(10ms);
	}
}

// The manager logs errors and warnings only: thousands of images.
// AddressSanitizer's quarantine (256 MB by default) would hold freed
// memory for most of the run and hide a flat profile: the modules get a
// small one, and the first third of the run is the warm-up.
class Soak : public WholeCamera {
protected:
	Soak() { ipmLogLevel = "3"; }
	void SetUp() override
	{
		const char *old = std::getenv("ASAN_OPTIONS");
		asanOptions_ = old ? old : "";
		std::string opts = asanOptions_ + (asanOptions_.empty() ? "" : ":") +
				   "quarantine_size_mb=16:thread_local_quarantine_size_kb=256";
		setenv("ASAN_OPTIONS", opts.c_str(), 1);
		WholeCamera::SetUp();
	}
	void TearDown() override
	{
		WholeCamera::TearDown();
		setenv("ASAN_OPTIONS", asanOptions_.c_str(), 1);
	}

private:
	std::string asanOptions_;
};

struct Sample {
	uint32_t posted, results;
	std::map<std::string, long> rssKb;
};

// How often the manager logged that it dropped a result because the FPGA
// had not yet taken the one before.
uint32_t droppedResults(const ChildProcess &ipm)
{
	const std::string log = ipm.stderrText();
	uint32_t dropped = 0;
	for (size_t at = 0; (at = log.find("dropping frame", at)) != std::string::npos; at++)
		dropped++;
	return dropped;
}

TEST_F(Soak, ThousandsOfImagesWithClientsKeepBuffersResultsAndMemoryInBalance)
{
	const unsigned images = envCount("ZOQ_SOAK_IMAGES", 3000);
	std::vector<ChildProcess *> modules{ mbr, sys, jobs, httpdb, ipm };
	ASSERT_TRUE(postPatternAndWaitResult()) << "the camera processes an image";
	const ZfcStats start = waitResultsCaughtUp();
	ASSERT_EQ(start.results, start.imgPosted);

	std::atomic<bool> done{ false };
	std::atomic<unsigned> wsAnswered{ 0 }, wsFailed{ 0 }, httpServed{ 0 }, httpFailed{ 0 };
	std::thread ws(websocketClients, std::cref(done), std::ref(wsAnswered), std::ref(wsFailed));
	std::thread http(httpClients, std::cref(done), std::ref(httpServed), std::ref(httpFailed));

	// a tick every millisecond: a free buffer is filled at once. The
	// stream ends after the images asked for, or at the end of its time
	// on a machine too busy to post them all: what follows holds for every
	// image posted, however many.
	ASSERT_EQ(zfcImgStream(ctl, ZFS_IMG_PATTERN, nullptr, 1000, 0), 0);
	std::vector<Sample> samples;
	const auto t0 = std::chrono::steady_clock::now();
	uint32_t posted = 0;
	bool alive = true;
	// far below the test's time-out of 600 s for the default count
	waitUntil(
		[&] {
			const ZfcStats now = stats();
			posted = now.imgPosted - start.imgPosted;
			Sample s{ posted, now.results - start.results, {} };
			for (ChildProcess *m : modules) {
				alive &= m->running();
				s.rssKb[m->name()] = residentKb(m->pid());
			}
			samples.push_back(s);
			return posted >= images || !alive;
		},
		std::chrono::seconds(60 + images / 10), 250ms);
	const double seconds =
		std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	EXPECT_EQ(zfcImgStream(ctl, ZFS_IMG_PATTERN, nullptr, 0, 0), 0);
	done = true;
	ws.join();
	http.join();
	ASSERT_TRUE(alive) << "a module died during the soak";
	std::cout << "soak: " << posted << " of " << images << " images in " << seconds << " s ("
		  << posted / seconds << "/s), " << wsAnswered << " websocket clients answered, "
		  << httpServed << " HTTP answers\n";
	// a third of the images without any result must mean that results
	// stopped, not chance: a busy machine drops most, never a hundred in
	// a row
	ASSERT_GE(posted, std::min(images, 300u)) << "too few images to judge";

	// every image is accounted for: its result reached the FPGA, or the
	// manager dropped it because the FPGA had not yet taken the result
	// before (it logs each), once the images still on their way are done
	ZfcStats last{};
	uint32_t dropped = 0;
	waitUntil(
		[&] {
			last = stats();
			dropped = droppedResults(*ipm);
			return last.results - start.results + dropped >= last.imgPosted - start.imgPosted;
		},
		60s, 100ms);
	std::cout << "soak: " << dropped << " results dropped while the FPGA held the one before\n";
	EXPECT_EQ(last.results - start.results + dropped, last.imgPosted - start.imgPosted);

	// results kept coming: some reached the FPGA in each third of the
	// images (a manager that stopped handing them over would drop every
	// one from then on)
	uint32_t before = 0;
	for (unsigned third = 1; third <= 3; third++) {
		const auto end = std::find_if(samples.begin(), samples.end(), [&](const Sample &s) {
			return s.posted >= posted * third / 3;
		});
		ASSERT_NE(end, samples.end());
		EXPECT_GT(end->results, before) << "no result reached the FPGA in third " << third;
		before = end->results;
	}

	// the results kept last are good ones, or busy while a websocket
	// command held the program
	std::vector<uint16_t> statuses = drainResults();
	EXPECT_FALSE(statuses.empty());
	EXPECT_NE(std::count(statuses.begin(), statuses.end(), 0), 0);
	for (size_t k = 0; k < statuses.size(); k++)
		EXPECT_TRUE(statuses[k] == 0 || statuses[k] == VSM_RC_BUSY) << "result " << k << ": " << statuses[k];

	// every buffer came back: after one more image only the one the HTTP
	// image server serves is held
	EXPECT_EQ(heldImages().total, 4u);
	uint32_t index = 0;
	EXPECT_EQ(postGrey(80, 1, &index).meanGrey, 80u) << "acquisition goes on after the soak";
	EXPECT_TRUE(holdsOnly(index));

	// the clients were served all along
	EXPECT_GT(wsAnswered, 0u);
	EXPECT_EQ(wsFailed, 0u);
	EXPECT_GT(httpServed, 0u);
	EXPECT_EQ(httpFailed, 0u);

	// resident memory: the largest of the first third (after warm-up)
	// against the largest of the last third
	ASSERT_GE(samples.size(), 6u);
	const size_t third = samples.size() / 3;
	for (ChildProcess *m : modules) {
		long first = 0, lastMax = 0;
		for (size_t k = 0; k < third; k++)
			first = std::max(first, samples[k].rssKb[m->name()]);
		for (size_t k = samples.size() - third; k < samples.size(); k++)
			lastMax = std::max(lastMax, samples[k].rssKb[m->name()]);
		std::cout << "soak: " << m->name() << " VmRSS first third " << first
			  << " kB, last third " << lastMax << " kB\n";
		EXPECT_LT(lastMax - first, kRssGrowthKb) << m->name() << " grows";
	}

	EXPECT_TRUE(stopAll()) << "every module stops on APP_EXIT";
}

} // namespace
