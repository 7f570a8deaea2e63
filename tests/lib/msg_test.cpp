// IPS messages on real POSIX queues: length checks, send and receive,
// priorities, time-outs, draining, the stop message, index checks and the
// start-up wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "ips_lib_data.h"
#include "ips_lib_testing.h"
#include "lib_fixture.h"
#include "queue_helpers.h"
#include "stderr_capture.h"
#include "thread_state.h"
#include "wait_until.h"

namespace {

// Sends and receives messages on real queues and checks return codes, delivered bytes, order,
// waiting times and log lines. Most queue tests pair a library call with a raw one: putRaw places
// bytes that the library would refuse to send, and takeRaw shows what the library really sent. One
// table of length cases serves both directions, so sending and receiving are held to the same
// rules. The index tests need configured buffer counts and no queue, and the last test covers the
// start-up wait between threads.
const char kLenError[] = "ipsMsgCheckEventDataLen(Invalid IPS Event DataLen) \n";
const char kGenericLenError[] =
	"ipsMsgCheckEventDataLen(Invalid Internal Generic IPS Event DataLen) \n";

// The start of a log line holds a changing time stamp, so only its end is compared. The size test
// comes first because the unsigned subtraction would otherwise wrap. An empty tail matches any
// text, so callers that expect silence check for an empty log instead.
bool endsWith(const std::string &s, const std::string &tail)
{
	return s.size() >= tail.size() &&
	       s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct LenCase {
	unsigned type;
	size_t len;
	bool ok;
	const char *error;	// line tail logged on failure, or "" for none
};

// Every fixed type with its own length and one byte off, the generic type
// at and beyond its bounds, and types outside the table.
std::vector<LenCase> lenCases()
{
	// Entry t - 1 belongs to type t, and the lengths include the 8-byte header. Type 3 with 9
	// bytes therefore carries one byte of payload, and type 10 with 8 bytes none.
	static const size_t fixed[16] = {10, 10, 9, 9, 10, 22, 8, 17, 9, 8, 8, 28, 9, 30, 8, 8};
	std::vector<LenCase> v;
	for (unsigned t = 1; t <= 16; t++) {
		v.push_back({t, fixed[t - 1], true, ""});
		v.push_back({t, fixed[t - 1] - 1, false, kLenError});
		v.push_back({t, fixed[t - 1] + 1, false, kLenError});
	}
	// The generic type accepts a range, from the bare header of 8 bytes up to the queue's message
	// size of 128.
	v.push_back({17, 8, true, ""});
	v.push_back({17, 128, true, ""});
	v.push_back({17, 60, true, ""});
	v.push_back({17, 7, false, kGenericLenError});
	v.push_back({17, 129, false, kGenericLenError});
	// Types 0 and 18 are refused without a log line, unlike a wrong length.
	v.push_back({0, 8, false, ""});
	v.push_back({18, 8, false, ""});
	return v;
}

class IpsMsgQueue : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(0, configureLib(1, "SYS", 1));
		ASSERT_NE((mqd_t)-1, q.q());
	}
	TestQueue q{"/RXMQ_TEST", 16};
};

TEST_F(IpsMsgQueue, LengthTableMatchesEveryType)
{
	for (unsigned t = 1; t <= 16; t++)
		EXPECT_EQ(0, ipsMsgCheckEventDataLen(t, IPS_EVENT_DATA_LEN[t - 1]));
	EXPECT_EQ(22, IPS_EVENT_DATA_LEN[IPS_EVENT_TYPE_REGISTER_IPSM - 1]);
	EXPECT_EQ(30, IPS_EVENT_DATA_LEN[IPS_EVENT_TYPE_IMG_ACQCONFIG - 1]);
}

TEST_F(IpsMsgQueue, SendRefusesWrongLengthOrTypeAndSendsNothing)
{
	for (const LenCase &c : lenCases()) {
		// Sending such a length would read past the end of the message structure.
		if (c.len > sizeof(IpsMsg)) {
			// cannot be built; the check alone refuses it
			StreamCapture err;
			EXPECT_EQ(1, ipsMsgCheckEventDataLen(c.type, c.len));
			EXPECT_TRUE(endsWith(err.take(), c.error));
			continue;
		}
		IpsMsg msg = {};
		msg.hdr.eType = static_cast<uint8_t>(c.type);
		msg.hdr.prior = 1;
		StreamCapture err;
		int rc = ipsMsgTxNoBlocking(q.q(), &msg, c.len);
		std::string log = err.take();
		EXPECT_EQ(c.ok ? 0 : 1, rc) << c.type << "/" << c.len;
		if (c.ok) {
			// Taking the message also empties the queue for the next case.
			EXPECT_EQ(c.len, q.takeRaw().size());
		} else {
			EXPECT_EQ(0, q.pending()) << c.type << "/" << c.len;
			EXPECT_TRUE(c.error[0] ? endsWith(log, c.error) : log.empty())
				<< c.type << "/" << c.len << ": " << log;
		}
	}
}

TEST_F(IpsMsgQueue, ReceiveRefusesWrongLengthOrTypeAndLosesTheMessage)
{
	for (const LenCase &c : lenCases()) {
		if (c.len > 128)
			continue;	// the queue carries at most 128 bytes
		// The bytes go in around the library's send check, so only the receiving side can refuse
		// them.
		ASSERT_EQ(0, q.putRaw(rawMsg(static_cast<uint8_t>(c.type), c.len)));
		IpsMsg msg;
		// The starting value 77 shows that len is written in both outcomes: the real length on
		// success, 0 on refusal.
		size_t len = 77;
		StreamCapture err;
		int rc = ipsMsgRxNoBlocking(q.q(), &msg, &len, 100);
		std::string log = err.take();
		EXPECT_EQ(c.ok ? 0 : 1, rc) << c.type << "/" << c.len;
		EXPECT_EQ(c.ok ? c.len : 0u, len) << c.type << "/" << c.len;
		// A refused message has still been taken from the queue, so it cannot block the messages
		// behind it.
		EXPECT_EQ(0, q.pending());
		EXPECT_TRUE(c.error[0] ? endsWith(log, c.error) : log.empty())
			<< c.type << "/" << c.len << ": " << log;
	}
}

TEST_F(IpsMsgQueue, ShortMessageIsRejectedWithoutStaleHeader)
{
	IpsMsg msg;
	std::memset(&msg, 0, sizeof(msg));
	msg.hdr.eType = IPS_EVENT_TYPE_PROCESS_EXIT;	// left from an earlier receive
	// Three bytes end before the type at offset 4, so the type still in the buffer belongs to the
	// earlier message and must not be taken for a received one.
	ASSERT_EQ(0, q.putRaw({1, 2, 3}));
	size_t len = 5;
	EXPECT_EQ(1, ipsMsgRxBlocking(q.q(), &msg, &len));
	EXPECT_EQ(0u, len);
}

TEST_F(IpsMsgQueue, SendAndReceiveCarryBytesPriorityAndTrace)
{
	// Messages are traced at level 5 only, while the fixture runs at level 1.
	ASSERT_EQ(0, configureLib(5, "MBR", 0));
	IpsMsg out = {};
	out.hdr.qTime = 0x12345678;
	out.hdr.eType = IPS_EVENT_TYPE_IMG_READY;
	out.hdr.prior = IPS_MSG_PRIO_HIGH;
	out.img.imgIdx = 6;

	StreamCapture err;
	ASSERT_EQ(0, ipsMsgTxNoBlocking(q.q(), &out, IPS_MSG_LEN_IMG));
	std::string sendLog = err.take();
	char expect[200];
	snprintf(expect, sizeof(expect),
		 ":MBR]:sendIpsMsg(ipsMsgTxNoBlocking mqHnd:%d eType:3 prior:2 txMid:0 len:9 qTime:0x12345678) \n",
		 (int)q.q());
	EXPECT_TRUE(endsWith(sendLog, expect)) << sendLog;
	EXPECT_EQ(0u, sendLog.find("<7>["));

	unsigned prio = 0;
	std::vector<uint8_t> raw = q.takeRaw(&prio);
	// The time 0x12345678 travels with its lowest byte first. Then follow type 3, priority 2,
	// sender 0, a zero byte and the image index 6.
	EXPECT_EQ((std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 3, 2, 0, 0, 6}), raw);
	EXPECT_EQ(2u, prio);

	IpsMsg in;
	size_t len = 0;
	// The first copy was consumed by takeRaw, so the message is sent again for the library's own
	// receive.
	ASSERT_EQ(0, ipsMsgTxNoBlocking(q.q(), &out, IPS_MSG_LEN_IMG));
	err.take();
	ASSERT_EQ(0, ipsMsgRxBlocking(q.q(), &in, &len));
	EXPECT_EQ(9u, len);
	// Only the 9 received bytes are compared, since the rest of the buffer was not initialised.
	EXPECT_EQ(0, std::memcmp(&in, &out, 9));
	snprintf(expect, sizeof(expect),
		 ":MBR]:ipsMsgRxBlocking(mqHnd:%d eType:3 prior:2 txMid:0 len:9 qTime:0x12345678) \n",
		 (int)q.q());
	std::string rxLog = err.take();
	EXPECT_TRUE(endsWith(rxLog, expect)) << rxLog;
}

TEST_F(IpsMsgQueue, HigherPriorityOvertakesAndEqualPriorityKeepsOrder)
{
	// The lowest priority is sent first and the highest last, so the expected order cannot come
	// from the order of sending. The index counts 0 to 3 to show the order among equals.
	for (uint8_t i = 0; i < 4; i++) {
		IpsMsg m = {};
		m.hdr.eType = IPS_EVENT_TYPE_MSC_RX_DATA;
		m.hdr.prior = IPS_MSG_PRIO_NORMAL;
		m.msc.rxIdx = i;
		ASSERT_EQ(0, ipsMsgTxNoBlocking(q.q(), &m, IPS_MSG_LEN_MSC_DATA));
	}
	IpsMsg img = {};
	img.hdr.eType = IPS_EVENT_TYPE_IMG_READY;
	img.hdr.prior = IPS_MSG_PRIO_HIGH;
	ASSERT_EQ(0, ipsMsgTxNoBlocking(q.q(), &img, IPS_MSG_LEN_IMG));
	IpsMsg exitMsg = {};
	exitMsg.hdr.eType = IPS_EVENT_TYPE_PROCESS_EXIT;
	exitMsg.hdr.prior = IPS_MSG_PRIO_EXIT;
	ASSERT_EQ(0, ipsMsgSend(q.q(), &exitMsg, IPS_MSG_HDR_LEN, IPS_MSG_TMO_EXIT_MS, "test"));

	IpsMsg m;
	ASSERT_EQ(0, ipsMsgRxNoBlocking(q.q(), &m, nullptr, 100));
	EXPECT_EQ(IPS_EVENT_TYPE_PROCESS_EXIT, m.hdr.eType);
	ASSERT_EQ(0, ipsMsgRxNoBlocking(q.q(), &m, nullptr, 100));
	EXPECT_EQ(IPS_EVENT_TYPE_IMG_READY, m.hdr.eType);
	for (uint8_t i = 0; i < 4; i++) {
		ASSERT_EQ(0, ipsMsgRxNoBlocking(q.q(), &m, nullptr, 100));
		EXPECT_EQ(i, m.msc.rxIdx);
	}
}

TEST_F(IpsMsgQueue, FullQueueSendAndEmptyQueueReceiveGiveUpAtDeadline)
{
	// With depth 2 the two messages below fill the queue, and the third has to wait.
	TestQueue small("/RXMQ_SMALL", 2);
	IpsMsg m = {};
	m.hdr.eType = IPS_EVENT_TYPE_APPLY_VP;
	m.hdr.prior = 1;
	ASSERT_EQ(0, ipsMsgTxNoBlocking(small.q(), &m, 8));
	ASSERT_EQ(0, ipsMsgTxNoBlocking(small.q(), &m, 8));

	StreamCapture err;
	auto t0 = std::chrono::steady_clock::now();
	EXPECT_NE(0, ipsMsgSend(small.q(), &m, 8, 20, "ipsEwmRegisterSet"));
	auto sendWait = std::chrono::steady_clock::now() - t0;
	EXPECT_TRUE(endsWith(err.take(),
			     ":SYS]:sendIpsMsg(ipsEwmRegisterSet.error(Connection timed out)) \n"));
	// The queue deadline lies on the real-time clock but the wait is measured on the steady clock,
	// so one millisecond of tolerance is left.
	EXPECT_GE(sendWait, std::chrono::milliseconds(19));
	EXPECT_EQ(2, small.pending());

	// Emptying the queue makes the following receive wait for its full 30 ms.
	ipsMsgRxFlush(small.q());
	size_t len = 3;
	t0 = std::chrono::steady_clock::now();
	EXPECT_EQ(1, ipsMsgRxNoBlocking(small.q(), &m, &len, 30));
	EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(29));
	EXPECT_EQ(0u, len);
	std::string log = err.take();
	EXPECT_TRUE(endsWith(log, ":SYS]:ipsMsgRxNoBlocking(Connection timed out) \n")) << log;
	// Time-outs are logged at level 1, printed as "<3>", and so appear even at the fixture's low
	// level.
	EXPECT_EQ(0u, log.find("<3>["));
}

TEST_F(IpsMsgQueue, SendOnClosedHandleFails)
{
	IpsMsg m = {};
	m.hdr.eType = IPS_EVENT_TYPE_APPLY_VP;
	StreamCapture err;
	EXPECT_NE(0, ipsMsgTxNoBlocking((mqd_t)-1, &m, 8));
	EXPECT_TRUE(endsWith(err.take(),
			     "sendIpsMsg(ipsMsgTxNoBlocking.error(Bad file descriptor)) \n"));
}

TEST_F(IpsMsgQueue, FlushDiscardsEverythingPendingValidOrNot)
{
	for (int i = 0; i < 5; i++)
		ASSERT_EQ(0, q.putRaw(rawMsg(IPS_EVENT_TYPE_IMG_READY, 9)));
	// Type 3 needs 9 bytes and type 0 is not valid, so the flush has to go on past messages that a
	// normal receive would refuse.
	ASSERT_EQ(0, q.putRaw(rawMsg(IPS_EVENT_TYPE_IMG_READY, 12)));
	ASSERT_EQ(0, q.putRaw(rawMsg(0, 8)));
	StreamCapture err;
	ipsMsgRxFlush(q.q());
	EXPECT_EQ(0, q.pending());
	ipsMsgRxFlush(q.q());	// empty: returns at once
	EXPECT_EQ(0, q.pending());
}

// A restarted module sees what its earlier run left: every valid message
// pending at the start, in order, past an invalid one; nothing sent later.
TEST_F(IpsMsgQueue, DrainHandsOnThePendingValidMessagesInOrder)
{
	// The callback is a lambda without captures, so the queue and the list of types reach it
	// through the context pointer.
	struct Seen {
		mqd_t q;
		std::vector<unsigned> types;
	} seen{ q.q(), {} };
	ASSERT_EQ(0, q.putRaw(rawMsg(IPS_EVENT_TYPE_IMG_READY, 9)));
	ASSERT_EQ(0, q.putRaw(rawMsg(0, 8)));
	ASSERT_EQ(0, q.putRaw(rawMsg(IPS_EVENT_TYPE_IMG_DBENTER, 9)));
	StreamCapture err;
	ipsMsgRxDrain(
		q.q(),
		[](const IpsMsg *msg, size_t len, void *ctx) {
			auto *s = static_cast<Seen *>(ctx);
			s->types.push_back(msg->hdr.eType);
			EXPECT_EQ(len, 9u);
			// arrives while the drain runs: left for the module
			if (s->types.size() == 1) {
				// The copy has a valid type and length, so a drain that ran until the queue was
				// empty would hand it on as a third entry. It must be the one message still
				// pending afterwards.
				ASSERT_EQ(0, mq_send(s->q, reinterpret_cast<const char *>(msg), len,
						     IPS_MSG_PRIO_NORMAL));
			}
		},
		&seen);
	EXPECT_EQ((std::vector<unsigned>{ IPS_EVENT_TYPE_IMG_READY, IPS_EVENT_TYPE_IMG_DBENTER }),
		  seen.types);
	EXPECT_EQ(1, q.pending());
}

TEST_F(IpsMsgQueue, GenExitMsgLeavesExactlyOneProcessExit)
{
	ASSERT_EQ(0, configureLib(1, "JOBS", 5));
	for (int i = 0; i < 5; i++)
		ASSERT_EQ(0, q.putRaw(rawMsg(IPS_EVENT_TYPE_MSC_RX_DATA, 10)));

	// The queue is found by name, and the five waiting data messages are discarded so that the
	// stop message stands alone.
	EXPECT_EQ(0, ipsGenExitMsg("/RXMQ_TEST"));
	EXPECT_EQ(1, q.pending());
	unsigned prio = 0;
	std::vector<uint8_t> exitMsg = q.takeRaw(&prio);
	// Type 10 with priority 3 and no payload; the 5 is the id of the configured module as sender.
	EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 10, 3, 5, 0}), exitMsg);
	EXPECT_EQ(3u, prio);
}

TEST_F(IpsMsgQueue, GenExitMsgRefusesBadNamesAndMissingQueues)
{
	// This queue exists, so only the length check can refuse its name of 8 characters. It must
	// still be empty at the end.
	TestQueue short8("/RXMQ_AB", 4);
	// Lengths 8 and 13 are refused and a null name counts as length 0. "/RXMQ_NONE" has an
	// acceptable length and fails only when the queue is opened.
	struct Case {
		const char *name;
		const char *log;
	} cases[] = {
		{"/RXMQ_AB", "ipsGenExitMsg(Invalid MQ Name length: 8) \n"},
		{"/RXMQ_ABCDEFG", "ipsGenExitMsg(Invalid MQ Name length: 13) \n"},
		{nullptr, "ipsGenExitMsg(Invalid MQ Name length: 0) \n"},
		{"/RXMQ_NONE", "ipsGenExitMsg(mq_open(/RXMQ_NONE)) \n"},
	};
	for (const Case &c : cases) {
		StreamCapture err;
		EXPECT_EQ(1, ipsGenExitMsg(c.name));
		std::string log = err.take();
		EXPECT_TRUE(endsWith(log, c.log)) << log;
	}
	EXPECT_EQ(0, short8.pending());
}

// Sets up 4 image buffers for each direction and, for messages, 8 to receive and 4 to answer. The
// unequal counts reveal a check that compares an index with the wrong direction.
class IpsMsgIndex : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(0, configureLib(1, "IPM", 2));
		IpsLibTestSetup s;
		std::memset(&s, 0, sizeof(s));
		s.img[0].num = 4;
		s.img[0].size = 64;
		s.img[1].num = 4;
		s.img[1].size = 64;
		s.msc[0].num = 8;
		s.msc[0].size = 16384;
		s.msc[1].num = 4;	// fewer answer buffers: rx and tx checked apart
		s.msc[1].size = 16384;
		ASSERT_EQ(0, ipsLibTestSetupChannels(&s));
	}
};

TEST_F(IpsMsgIndex, MscIndexesMustLieWithinTheirDirections)
{
	// The second case holds the highest accepted values: sender 15, rx 7, tx 3. The next three
	// exceed one of these by one each, and the last two fail on their type alone.
	struct Case {
		uint8_t type, txMid, rx, tx;
		int rc;
	} cases[] = {
		{1, 0, 0, 0, 0}, {1, 15, 7, 3, 0}, {1, 0, 8, 0, 1}, {1, 0, 0, 4, 1},
		{1, 16, 0, 0, 1}, {2, 0, 0, 0, 1}, {3, 0, 0, 0, 1},
	};
	for (const Case &c : cases) {
		IpsMsg m = {};
		m.hdr.eType = c.type;
		m.hdr.txMid = c.txMid;
		m.msc.rxIdx = c.rx;
		m.msc.txIdx = c.tx;
		// Starting at 99 shows that both results are written every time, with 0 on refusal, so a
		// caller never keeps an old index.
		uint32_t rx = 99, tx = 99;
		EXPECT_EQ(c.rc, ipsMsgGetMscBufIdx(&m, &rx, &tx));
		EXPECT_EQ(c.rc ? 0u : c.rx, rx);
		EXPECT_EQ(c.rc ? 0u : c.tx, tx);
	}
}

TEST_F(IpsMsgIndex, ImageIndexMustLieBelowImgF2cCount)
{
	// Types 3, 4 and 13 carry an image index, types 1 and 14 do not. With 4 buffers, index 3 is
	// the last one accepted and 4 is refused.
	struct Case {
		uint8_t type, txMid, idx;
		int rc;
	} cases[] = {
		{3, 0, 0, 0}, {4, 3, 3, 0}, {13, 2, 2, 0}, {3, 0, 4, 1},
		{3, 16, 0, 1}, {1, 0, 0, 1}, {14, 0, 0, 1},
	};
	for (const Case &c : cases) {
		IpsMsg m = {};
		m.hdr.eType = c.type;
		m.hdr.txMid = c.txMid;
		m.img.imgIdx = c.idx;
		uint32_t idx = 99;
		EXPECT_EQ(c.rc, ipsMsgGetImgBufIdx(&m, &idx));
		EXPECT_EQ(c.rc ? 0u : c.idx, idx);
	}
}

TEST(WaitUntilStatusTrue, WaitsForFlagAndBroadcastThenPassesAtOnce)
{
	pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
	pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
	int bInit = 0;
	std::atomic<bool> passed{false};
	// Stays 0 until the thread has started, so the test knows when there is a thread to observe.
	std::atomic<pid_t> tid{0};

	std::thread early([&] {
		tid = e2e::currentThreadId();
		ipsWaitUntilStatusTrue(&bInit, &mutex, &cond);
		passed = true;
	});
	// a thread that did not wait would pass and end without sleeping
	EXPECT_TRUE(e2e::waitUntil([&] { return tid != 0; }, e2e::kMustCome));
	EXPECT_TRUE(e2e::waitThreadAsleep(tid)) << "the thread did not wait";
	EXPECT_FALSE(passed);

	pthread_mutex_lock(&mutex);
	// The flag changes under the mutex and before the broadcast. Otherwise the waiter could read
	// the old value, miss the wake-up and sleep on, and join would never return.
	bInit = 1;
	pthread_cond_broadcast(&cond);
	pthread_mutex_unlock(&mutex);
	early.join();
	EXPECT_TRUE(passed);

	// a thread that starts afterwards does not wait
	std::thread late([&] { ipsWaitUntilStatusTrue(&bInit, &mutex, &cond); });
	late.join();
}

} // namespace
