// Each module of the whole camera killed in the middle of a stream and
// started again as its service unit would, a few rounds each: images and
// results flow again, no image buffer is lost and /bmp serves again.
#include "whole_camera.h"

#include <csignal>

#include "http_client.h"

namespace {

using namespace e2e;
using httpdbtest::httpGet;

enum class Victim { Broker, Manager, HttpServer, Jobs, System };

struct KillCase {
	const char *name;
	Victim victim;
	int rounds;	// two where a round starts the whole camera again
};

const KillCase kKillCases[] = {
	{ "Broker", Victim::Broker, 2 },
	// three: a buffer lost on each kill would stall the four-buffer ring
	{ "Manager", Victim::Manager, 3 },
	{ "HttpServer", Victim::HttpServer, 3 },
	{ "Jobs", Victim::Jobs, 3 },
	{ "System", Victim::System, 3 },
};
constexpr uint32_t kStreamPeriodUs = 1000;

class ModuleKills : public WholeCamera, public ::testing::WithParamInterface<KillCase> {
protected:
	// Waits until the FPGA took n more results; false after the time-out.
	bool resultsGrow(uint32_t n, std::chrono::milliseconds timeout = 60s)
	{
		const uint32_t before = stats().results;
		return waitUntil([&] { return stats().results >= before + n; }, timeout);
	}

	// Waits until the FPGA offered more images (taken or refused), so that
	// the fault strikes a stream that goes on.
	bool imagesOffered(uint32_t n, std::chrono::milliseconds timeout = 30s)
	{
		auto offered = [this] {
			const ZfcStats st = stats();
			return st.imgPosted + st.imgRefused;
		};
		const uint32_t before = offered();
		return waitUntil([&] { return offered() >= before + n; }, timeout);
	}

	// The manager comes back without a program, as at power-on; the jobs
	// module's APPLY_VP loads it. The broker refuses images meanwhile.
	void restartManager(const std::string &name)
	{
		const size_t before = registrations(*mbr, IPS_MID_IPM);
		startManager(name);
		ASSERT_TRUE(waitRegistrations(*mbr, IPS_MID_IPM, before)) << name << " registers";
		ASSERT_EQ(zfcImgStream(ctl, ZFS_IMG_PATTERN, nullptr, 0, 0), 0);
		applyVp();
		ASSERT_EQ(zfcImgStream(ctl, ZFS_IMG_PATTERN, nullptr, kStreamPeriodUs, 0), 0);
	}

	// Whether module id answers an MSC request itself (the broker answers
	// only for modules it cannot reach, and then at once).
	bool answers(unsigned id, std::chrono::milliseconds timeout = kMustCome)
	{
		// (each request waits for its answer: no pause between them)
		return waitUntil(
			[&] {
				MscReply r = msc(uint8_t(id), 15, 125, { 7 });
				return r.rc == 0 && r.hdr.cec != IPS_MSC_CEC_IPSM_BUSY;
			},
			timeout, 0ms);
	}

	void restartModule(ChildProcess *&proc, unsigned id, const std::string &name,
			   const char *path, const std::string &level)
	{
		const size_t before = registrations(*mbr, id);
		proc->kill();
		ASSERT_TRUE(imagesOffered(2)) << "the stream goes on without " << name;
		proc = &startModule(name, path, { level });
		// the image server has no MSC objects: its registration shows it
		// gets its images again
		if (id == IPS_MID_HTTPDB)
			ASSERT_TRUE(waitRegistrations(*mbr, id, before)) << name << " registers";
		else
			ASSERT_TRUE(answers(id)) << name << " answers";
	}

	// The broker's service unit binds every other one: they stop with it
	// and start again after it, each as at power-on.
	void restartAll(int round)
	{
		const std::string r = "-" + std::to_string(round);
		mbr->kill();
		// stopped as systemd stops a unit: SIGTERM, SIGKILL if it stays
		for (ChildProcess *p : { sys, jobs, httpdb, ipm }) {
			p->signal(SIGTERM);
			if (!p->wait(10s))
				p->kill();
		}
		ASSERT_EQ(zfcImgStream(ctl, ZFS_IMG_PATTERN, nullptr, 0, 0), 0);
		mbr = &startModule("mbr" + r, ZOQ_E2E_MBR, { "5" });
		sys = &startModule("sys" + r, ZOQ_E2E_SYS, { "3" });
		ASSERT_TRUE(mbr->waitForStderr("IPSM 1 has been successfully registered", kMustCome));
		jobs = &startModule("jobs" + r, ZOQ_E2E_JOBS, { "3" });
		ASSERT_TRUE(mbr->waitForStderr("IPSM 5 has been successfully registered", kMustCome));
		httpdb = &startModule("httpdb" + r, ZOQ_E2E_HTTPDB, { "4" });
		ASSERT_TRUE(mbr->waitForStderr("IPSM 3 has been successfully registered", kMustCome));
		restartManager("ipm" + r);
	}

	void killAndRestart(int round)
	{
		const std::string r = "-" + std::to_string(round);
		switch (GetParam().victim) {
		case Victim::Broker:
			restartAll(round);
			break;
		case Victim::Manager:
			ipm->kill();
			ASSERT_TRUE(imagesOffered(2)) << "the stream goes on without the manager";
			restartManager("ipm" + r);
			break;
		case Victim::HttpServer:
			restartModule(httpdb, IPS_MID_HTTPDB, "httpdb" + r, ZOQ_E2E_HTTPDB, "4");
			break;
		case Victim::Jobs:
			restartModule(jobs, IPS_MID_JOBS, "jobs" + r, ZOQ_E2E_JOBS, "3");
			break;
		case Victim::System:
			restartModule(sys, IPS_MID_SYS, "sys" + r, ZOQ_E2E_SYS, "3");
			break;
		}
	}
};

TEST_P(ModuleKills, ImagesResultsAndBmpComeBackAndNoBufferIsLost)
{
	ASSERT_TRUE(postPatternAndWaitResult());
	ASSERT_EQ(zfcImgStream(ctl, ZFS_IMG_PATTERN, nullptr, kStreamPeriodUs, 0), 0);
	for (int round = 1; round <= GetParam().rounds; round++) {
		ASSERT_TRUE(resultsGrow(5)) << "round " << round << ": images flow";
		killAndRestart(round);
		if (HasFatalFailure())
			return;
		ASSERT_TRUE(resultsGrow(5))
			<< "round " << round << ": images and results flow after the restart; "
			<< heldList() << " held";
	}
	expectEveryBufferBackAfterTheStream();
	if (HasFatalFailure())
		return;
	auto bmp = httpGet("/bmp");
	EXPECT_EQ(bmp.status, 200);
	EXPECT_EQ(bmp.body.substr(0, 2), "BM");
	EXPECT_TRUE(stopAll());
}

INSTANTIATE_TEST_SUITE_P(EachModule, ModuleKills, ::testing::ValuesIn(kKillCases),
			 [](const ::testing::TestParamInfo<KillCase> &i) {
				 return std::string(i.param.name);
			 });

} // namespace
