// "System Time" and "System Reboot": the privileged calls go to the recorder.
#include <fcntl.h>
#include <mqueue.h>
#include <sys/reboot.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "queue_probe.h"
#include "sys_fixture.h"
#include "wait_until.h"

using modtest::Answer;
using modtest::Payload;
using modtest::le32;

namespace {

int64_t nowUs()
{
	timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

Payload timeAt(int64_t us)
{
	return Payload().u32(uint32_t(us / 1000000)).u32(uint32_t(us % 1000000 * 1000));
}

// A time write and what the module can have made of it: it reads its clock
// between the two readings here, however long a busy machine takes.
struct TimeWrite {
	Answer answer;
	int64_t sentUs;		// the time written
	int64_t leastUs, mostUs;	// the range of the difference to the clock
};

} // namespace

class SysTimeTest : public SysTest {
protected:
	// Makes the first effective write so that later ones slew or step.
	void setOnce()
	{
		ASSERT_EQ(call(kWrite, SYS_OID_SYSTEM_TIME, Payload().u32(1700000000).u32(5)).cec, 0);
		std::memset(sysPrivRecord(), 0, sizeof(SysPrivRecord));
	}
	// Writes the time `aheadUs` ahead of the clock now.
	TimeWrite writeAhead(int64_t aheadUs)
	{
		TimeWrite w;
		const int64_t before = nowUs();
		w.sentUs = before + aheadUs;
		w.answer = call(kWrite, SYS_OID_SYSTEM_TIME, timeAt(w.sentUs));
		w.leastUs = w.sentUs - nowUs();
		w.mostUs = w.sentUs - before;
		return w;
	}
};

TEST_F(SysTimeTest, ReadAnswersTheRealTimeClock)
{
	const int64_t before = nowUs() / 1000000;
	Answer a = call(kRead, SYS_OID_SYSTEM_TIME);
	const int64_t after = nowUs() / 1000000;
	ASSERT_EQ(a.payload.size(), 8u);
	EXPECT_GE(le32(a.payload), before);
	EXPECT_LE(le32(a.payload), after);
	EXPECT_LT(le32(a.payload, 4), 1000000000u);
}

TEST_F(SysTimeTest, FirstWriteWithZeroSecondsChangesNothing)
{
	EXPECT_EQ(call(kWrite, SYS_OID_SYSTEM_TIME, Payload().u32(0).u32(77)).cec, 0);
	EXPECT_EQ(sysPrivSnapshot().setCalls, 0);
	EXPECT_EQ(sysData()->timeSetOnce, 0);

	// so the next write is still the first effective one: it sets, not slews
	EXPECT_EQ(call(kWrite, SYS_OID_SYSTEM_TIME, Payload().u32(1700000000).u32(250)).cec, 0);
	SysPrivRecord r = sysPrivSnapshot();
	EXPECT_EQ(r.setCalls, 1);
	EXPECT_EQ(r.adjCalls, 0);
	EXPECT_EQ(r.setTs.tv_sec, 1700000000);
	EXPECT_EQ(r.setTs.tv_nsec, 250);
	EXPECT_EQ(sysData()->timeSetOnce, 1);
	EXPECT_EQ(sysData()->timeStats.min, INT32_MAX);
	EXPECT_EQ(sysData()->timeStats.max, INT32_MIN);
}

TEST_F(SysTimeTest, FailedFirstSetAnswersSetFailedAndStaysUnset)
{
	sysPrivRecord()->failSetErrno = EPERM;
	EXPECT_EQ(call(kWrite, SYS_OID_SYSTEM_TIME, Payload().u32(1700000000).u32(0)).cec,
		  IPS_MSC_CEC_SET_FAILED);
	EXPECT_EQ(sysData()->timeSetOnce, 0);

	sysPrivRecord()->failSetErrno = 0;
	EXPECT_EQ(call(kWrite, SYS_OID_SYSTEM_TIME, Payload().u32(1700000000).u32(0)).cec, 0);
	EXPECT_EQ(sysPrivSnapshot().setCalls, 2);
	EXPECT_EQ(sysData()->timeSetOnce, 1);
}

// The bench configures the library at debug level while the fixture is built.
class DebugLevelForBench {
protected:
	DebugLevelForBench()
	{
		const char *old = std::getenv("ZOQ_TEST_LOG_LEVEL");
		if (old)
			saved_ = old;
		setenv("ZOQ_TEST_LOG_LEVEL", "5", 1);
	}
	void restoreLevel()
	{
		if (saved_.empty())
			unsetenv("ZOQ_TEST_LOG_LEVEL");
		else
			setenv("ZOQ_TEST_LOG_LEVEL", saved_.c_str(), 1);
	}

private:
	std::string saved_;
};

class SysTimeLogTest : private DebugLevelForBench, public SysTimeTest {
protected:
	SysTimeLogTest() { restoreLevel(); }
};

TEST_F(SysTimeLogTest, FirstWriteLogsTheRequestedTimeAsSignedNumbers)
{
	testing::internal::CaptureStderr();
	Answer a = call(kWrite, SYS_OID_SYSTEM_TIME, Payload().u32(0x80000000u).u32(7));
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(a.cec, 0);
	EXPECT_NE(err.find("To: sec:-2147483648 ns:7"), std::string::npos) << err;
}

TEST_F(SysTimeTest, WriteNeedsExactlyEightBytes)
{
	for (size_t n : { 0, 4, 7, 9, 16 }) {
		Payload p;
		for (size_t i = 0; i < n; i++)
			p.u8(1);
		EXPECT_EQ(call(kWrite, SYS_OID_SYSTEM_TIME, p).cec, IPS_MSC_CEC_INVALID_PAYLOAD_LEN)
			<< n;
	}
	EXPECT_EQ(sysPrivSnapshot().setCalls, 0);
}

TEST_F(SysTimeTest, SmallDifferenceIsSlewed)
{
	setOnce();
	const TimeWrite w = writeAhead(1500000);
	EXPECT_EQ(w.answer.cec, 0);
	SysPrivRecord r = sysPrivSnapshot();
	EXPECT_EQ(r.setCalls, 0);
	ASSERT_EQ(r.adjCalls, 1);
	EXPECT_EQ(r.adjDelta.tv_sec, 0);
	EXPECT_GE(r.adjDelta.tv_usec, w.leastUs);
	EXPECT_LE(r.adjDelta.tv_usec, w.mostUs);
	EXPECT_EQ(sysData()->timeStats.count, 1u);
	EXPECT_EQ(sysData()->timeStats.index, 1);
	EXPECT_EQ(sysData()->timeStats.ring[0], r.adjDelta.tv_usec);
}

TEST_F(SysTimeTest, LargeDifferenceStepsTheClockAndRestartsStatistics)
{
	setOnce();
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(writeAhead(-1000).answer.cec, 0);
	ASSERT_EQ(sysData()->timeStats.count, 3u);

	// a minute ahead: more than two seconds however late the module looks
	const TimeWrite w = writeAhead(60000000);
	EXPECT_EQ(w.answer.cec, IPS_MSC_CEC_TIME_JUMP);
	SysPrivRecord r = sysPrivSnapshot();
	EXPECT_EQ(r.setCalls, 1);
	EXPECT_EQ(r.adjCalls, 3);
	EXPECT_EQ(r.setTs.tv_sec, w.sentUs / 1000000);
	EXPECT_EQ(r.setTs.tv_nsec, w.sentUs % 1000000 * 1000);
	EXPECT_EQ(sysData()->timeStats.count, 0u);
	EXPECT_EQ(sysData()->timeStats.sum, 0);
	EXPECT_EQ(sysData()->timeStats.index, 0);
}

TEST_F(SysTimeTest, FailedStepAnswersSetFailed)
{
	setOnce();
	sysPrivRecord()->failSetErrno = EINVAL;
	EXPECT_EQ(writeAhead(-5000000).answer.cec, IPS_MSC_CEC_SET_FAILED);
}

TEST_F(SysTimeTest, FailedSlewAnswersTimeJump)
{
	setOnce();
	sysPrivRecord()->failAdjErrno = EINVAL;
	EXPECT_EQ(writeAhead(20000).answer.cec, IPS_MSC_CEC_TIME_JUMP);
	EXPECT_EQ(sysData()->timeStats.count, 0u);
}

TEST_F(SysTimeTest, TwelfthAdjustmentIsTheFirstToUpdateMinAndMax)
{
	setOnce();
	for (int i = 1; i <= 11; i++) {
		ASSERT_EQ(writeAhead(i * 10000).answer.cec, 0);
		ASSERT_EQ(sysData()->timeStats.max, INT32_MIN) << i;
		ASSERT_EQ(sysData()->timeStats.min, INT32_MAX) << i;
	}
	const TimeWrite w = writeAhead(-50000);
	ASSERT_EQ(w.answer.cec, 0);
	const TimeAdjustStats &st = sysData()->timeStats;
	EXPECT_EQ(st.count, 12u);
	EXPECT_EQ(st.max, st.min);
	EXPECT_GE(st.min, w.leastUs);
	EXPECT_LE(st.min, w.mostUs);

	// the running sum holds the differences recorded so far
	int64_t sum = 0;
	for (int i = 0; i < 12; i++)
		sum += st.ring[i];
	EXPECT_EQ(st.sum, sum);
}

TEST_F(SysTimeTest, RunningSumCoversOnlyTheLastThirtyTwoDifferences)
{
	setOnce();
	for (int i = 0; i < 40; i++)
		ASSERT_EQ(writeAhead(i % 2 ? 30000 : -10000).answer.cec, 0);
	const TimeAdjustStats &st = sysData()->timeStats;
	int64_t sum = 0;
	for (int i = 8; i < 40; i++)
		sum += st.ring[i];
	EXPECT_EQ(st.index, 40);
	EXPECT_EQ(st.sum, sum);
}

namespace {

// Serves the request put in the bench on a thread of its own: a restart
// never returns from it. The flag is set once the serving returned.
std::shared_ptr<std::atomic<bool>> serveOnItsOwnThread(IPS_COM_DIR *dir)
{
	auto returned = std::make_shared<std::atomic<bool>>(false);
	std::thread([dir, returned] {
		IpsMsg msg{};
		msg.msc.hdr.eType = IPS_EVENT_TYPE_MSC_RX_DATA;
		msg.msc.hdr.prior = IPS_MSG_PRIO_NORMAL;
		ipsMscServeRequest(&msg, dir, sysData()->mscObj);
		*returned = true;
	}).detach();
	return returned;
}

std::chrono::steady_clock::time_point steadyTime(const timespec &ts)
{
	return std::chrono::steady_clock::time_point(std::chrono::seconds(ts.tv_sec) +
						     std::chrono::nanoseconds(ts.tv_nsec));
}

// Messages the module had sent to the broker when it asked for the restart.
std::atomic<long> sentAtRestart{ -1 };

void countSentAtRestart()
{
	const mqd_t q = mq_open(IPS_MQ_NAME_TX_MBR, O_RDONLY);

	sentAtRestart = q == (mqd_t)-1 ? -1 : queueprobe::pending(q);
	if (q != (mqd_t)-1)
		mq_close(q);
}

} // namespace

TEST_F(SysTest, RebootAnswersFirstThenRestartsTheSystem)
{
	sysPrivRecord()->atReboot = countSentAtRestart;
	bench.putRequest(kExec, SYS_OID_REBOOT, Payload());
	const auto asked = std::chrono::steady_clock::now();
	serveOnItsOwnThread(bench.mscDir);

	// the restart comes 500 ms after the answer, then after the file systems
	// are flushed, which a busy machine may take long for
	SysPrivRecord r;
	ASSERT_TRUE(e2e::waitUntil(
		[&r] {
			r = sysPrivSnapshot();
			return r.rebootCalls != 0;
		},
		e2e::kMustCome, std::chrono::milliseconds(10)))
		<< "no restart";
	EXPECT_EQ(r.rebootCalls, 1);
	EXPECT_EQ(r.rebootCmd, RB_AUTOBOOT);
	EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(steadyTime(r.rebootAt) - asked)
			  .count(),
		  500);

	// the answer was waiting for the broker before the restart was asked for
	EXPECT_EQ(sentAtRestart.load(), 1);
	modtest::Answer a = bench.collect(0);
	ASSERT_TRUE(a.sent);
	EXPECT_EQ(a.cec, 0);
	EXPECT_TRUE(a.payload.empty());
	EXPECT_FALSE(bench.collect(50).sent);	// answered exactly once
}

// A process that may not restart the system (the camera session's) says so
// at once and restarts nothing.
TEST_F(SysTest, RebootNotPermittedAnswersSetFailedAndRestartsNothing)
{
	sysPrivRecord()->rebootForbidden = 1;
	bench.putRequest(kExec, SYS_OID_REBOOT, Payload());
	const auto returned = serveOnItsOwnThread(bench.mscDir);

	Answer a = bench.collect(5000);
	ASSERT_TRUE(a.sent);
	EXPECT_EQ(a.cec, IPS_MSC_CEC_SET_FAILED);
	// the restart is made on the serving thread, which never returns from
	// it: once the serving returned, none was made and none can follow
	ASSERT_TRUE(e2e::waitUntil([&] { return returned->load(); }, e2e::kMustCome))
		<< "the request is still being served";
	EXPECT_EQ(sysPrivSnapshot().rebootCalls, 0);
}
