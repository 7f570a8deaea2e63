// Faults of the whole camera: a module's full queue at the broker, and
// acquisition configurations from the fieldbus that the manager must
// refuse. (Modules killed in the middle of a stream: module_kills_e2e_test.)
#include "whole_camera.h"

#include <csignal>

#include "http_client.h"
#include "served_image.h"
#include "queue_probe.h"

namespace {

using namespace e2e;
using httpdbtest::httpGet;

// Posts a request and waits for the answer with its PID among the answers
// of reused request buffers; false when none came in time.
bool askFor(int ctl, uint32_t pid, uint8_t mid, uint8_t fid, uint8_t oid,
	    const std::vector<uint8_t> &payload, ZfcMscAnswer &a, std::vector<uint8_t> &answer)
{
	ZfcMscRequest req{};
	req.pid = pid;
	req.mid = mid;
	req.fid = fid;
	req.oid = oid;
	req.pll = -1;
	req.payload = payload.data();
	req.len = payload.size();
	uint32_t slot = 0;
	if (zfcMscPost(ctl, &req, &slot) != 0)
		return false;
	answer.resize(ZFS_PAYLOAD_MAX);
	size_t len = 0;
	while (zfcMscAnswer(ctl, ZFS_ANY, 3000, &a, answer.data(), answer.size(), &len) == 0) {
		if (a.pid == pid) {
			answer.resize(len);
			return true;
		}
	}
	return false;
}

// Whether the messages waiting in the queue called name are all taken.
bool queueEmpty(const char *name)
{
	mqd_t q = mq_open(name, O_RDONLY);
	if (q == (mqd_t)-1)
		return false;
	const bool empty = queueprobe::pending(q) == 0;
	mq_close(q);
	return empty;
}

TEST_F(WholeCamera, FullModuleQueueIsAnsweredBusyAndServedOnceTheModuleRunsAgain)
{
	EXPECT_EQ(postGrey(50, 1).meanGrey, 50u) << "the camera works before the fault";
	ASSERT_TRUE(sys->stop());
	// requests pile up in the stopped module's queue until the broker
	// answers with its overload code
	bool busy = false;
	unsigned posted = 0;
	std::vector<uint8_t> payload(ZFS_PAYLOAD_MAX);
	waitUntil(
		[&] {
			ZfcMscRequest req{};
			req.pid = 0x7000 + posted;
			req.mid = 1;
			req.fid = IPS_MSC_FID_OBJ_STD_R;
			req.oid = 0;
			req.pll = -1;
			uint32_t slot = 0;
			if (zfcMscPost(ctl, &req, &slot) == 0)
				posted++;
			ZfcMscAnswer a{};
			size_t len = 0;
			while (zfcMscAnswer(ctl, ZFS_ANY, 0, &a, payload.data(), payload.size(), &len) == 0) {
				EXPECT_EQ(a.cec, IPS_MSC_CEC_IPSM_BUSY) << "only the broker answers";
				busy |= a.cec == IPS_MSC_CEC_IPSM_BUSY;
			}
			return busy;
		},
		120s);
	ASSERT_TRUE(busy) << posted << " requests posted";
	EXPECT_TRUE(mbr->running());
	EXPECT_TRUE(mbr->waitForStderr("IPSM 1 is busy", kMustCome));

	// the broker itself still answers (once a request buffer is free)
	ZfcMscAnswer a{};
	std::vector<uint8_t> answer;
	uint32_t pid = 0x7800;
	// (each request waits for its answer: no pause between them)
	ASSERT_TRUE(waitUntil(
		[&] { return askFor(ctl, pid++, IPS_MID_MBR, 15, 125, { 1, 2, 3, 4 }, a, answer); },
		30s, 0ms));
	EXPECT_EQ(a.cec, 0);
	EXPECT_EQ(answer, (std::vector<uint8_t>{ 1, 2, 3, 4 }));

	sys->signal(SIGCONT);
	// the backlog is worked off first. Its answers go to request buffers
	// the FPGA has reused meanwhile, over the broker's busy answers in
	// them; a request is asked once both queues stayed empty for longer
	// than the broker holds an answer for a busy master.
	auto workedOff = [] {
		return queueEmpty(IPS_MQ_NAME_RX_SYS) && queueEmpty(IPS_MQ_NAME_TX_MBR);
	};
	EXPECT_TRUE(waitUntil(
		[&] {
			if (!workedOff())
				return false;
			std::this_thread::sleep_for(600ms);
			return workedOff();
		},
		60s))
		<< "the module works off its backlog";
	// a new request is then answered by the module
	pid = 0x7900;
	ASSERT_TRUE(waitUntil(
		[&] {
			return askFor(ctl, pid++, 1, IPS_MSC_FID_OBJ_STD_R, 0, {}, a, answer) &&
			       a.cec == 0;
		},
		60s, 0ms))
		<< "the module answers again";
	ASSERT_GE(answer.size(), 2u);
	EXPECT_EQ(std::string(answer.begin() + 2, answer.end()), "Z&Q Vision System");
	EXPECT_TRUE(stopAll());
}

// An acquisition configuration the manager cannot take.
struct BadConfig {
	const char *what;
	void (*spoil)(ipsm_acq_config_versioned &);
	uint8_t cec;
};

void PrintTo(const BadConfig &c, std::ostream *os) { *os << c.what; }

class RefusedConfig : public WholeCamera, public ::testing::WithParamInterface<BadConfig> {};

TEST_P(RefusedConfig, IsRefusedWithItsCodeAndTheOldOneStays)
{
	// the stored configuration (the object itself is write-only)
	const std::string stored = work + "/image-acquisition-config";
	const std::string before = readFile(stored);
	ASSERT_EQ(before.size(), 22u);

	ipsm_acq_config_versioned c = config();
	GetParam().spoil(c);
	MscReply w = msc(IPS_MID_IPM, IPS_MSC_FID_OBJ_STD_W, 0, std::vector<uint8_t>(c.raw, c.raw + 22));
	ASSERT_EQ(w.rc, 0);
	EXPECT_EQ(w.hdr.cec, GetParam().cec);

	EXPECT_EQ(readFile(stored), before) << "the configuration stays";

	// images come as before, with the old size
	Outputs o = postGrey(60, 99);
	EXPECT_EQ(o.status, 0u);
	EXPECT_EQ(o.meanGrey, 60u);
	httpdbtest::HttpReply r = servedImage(99);
	ASSERT_EQ(r.status, 200);
	EXPECT_EQ(r.body.size(), kPixelOffset + kW * kH);
}

INSTANTIATE_TEST_SUITE_P(
	FromTheFieldbus, RefusedConfig,
	::testing::Values(
		BadConfig{ "UnknownVersion", [](ipsm_acq_config_versioned &c) { c.v100.version = 101; },
			   IPS_MSC_CEC_UNKNOWN_IACFG_VERSION },
		BadConfig{ "ImageWiderThanItsSection",
			   [](ipsm_acq_config_versioned &c) { c.v100.imageWidth = kW + 1; },
			   IPS_MSC_CEC_INVALID_VALUE },
		BadConfig{ "SectionLargerThanTheBuffer",
			   [](ipsm_acq_config_versioned &c) {
				   c.v100.imageWidthMax = c.v100.imageHeightMax = 4000;
			   },
			   IPS_MSC_CEC_INVALID_VALUE }),
	[](const ::testing::TestParamInfo<BadConfig> &i) { return std::string(i.param.what); });

} // namespace
