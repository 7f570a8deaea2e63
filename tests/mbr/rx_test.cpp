// Receive thread: image hand-overs and acquisition configurations for the
// HTTP image server, exit messages, refused messages.
#include "broker_fixture.h"

#include <pthread.h>
#include <time.h>

#include "thread_state.h"
#include "wait_until.h"

extern "C" {
#include "mbr_state.h"
#include "rx_thread.h"
#include "tx_thread.h"
}

namespace {

// Feeds messages to the broker's receive handler and checks what reaches the HTTP server's queue,
// what happens to the image descriptors and when the broker starts to exit. Most tests call the
// handler directly on the test's own thread, so results can be checked as soon as it returns. The
// last test runs the real receive and transmit threads and has to order its steps around the
// start-up flag.
IpsMsg imgMsg(uint8_t idx)
{
	IpsMsg m = {};

	m.hdr.eType = IPS_EVENT_TYPE_IMG_DBENTER;
	m.hdr.prior = 1;
	m.hdr.txMid = 2;
	m.img.imgIdx = idx;
	return m;
}

class HandOver : public BrokerFixture {
protected:
	void SetUp() override
	{
		BrokerFixture::SetUp();
		// Each descriptor starts with the owner bit set, so a release shows as the word dropping
		// to 0.
		for (uint32_t i = 0; i < kImgNum; i++)
			imgF2cDesc(i) = ZPD_DESC_OWNER;
	}
};

TEST_F(HandOver, ImageGoesUnchangedToTheHttpServer)
{
	mqd_t http = addModule(3, "/RXMQ_HTTPDB", 8);
	IpsMsg sent = imgMsg(1), got;
	size_t len;

	// A recognisable time stamp lets the byte comparison below catch a handler that stamps the
	// message anew.
	sent.hdr.qTime = 0x12345678;
	rxHandle(sent, IPS_MSG_LEN_IMG);
	ASSERT_TRUE(receive(http, got, len, 0));
	EXPECT_EQ(len, (size_t)IPS_MSG_LEN_IMG);
	EXPECT_EQ(memcmp(got.raw, sent.raw, IPS_MSG_LEN_IMG), 0);
	EXPECT_EQ(imgF2cDesc(1), ZPD_DESC_OWNER) << "the server owns it now";
	mq_close(http);
}

// Covers both ways a hand-over can fail: no server registered, and a server whose queue is full.
// An image that cannot be delivered must have its descriptor cleared, or it would stay owned with
// nobody to release it.
TEST_F(HandOver, ImageIsReleasedWhenTheHttpServerCannotTakeIt)
{
	rxHandle(imgMsg(2), IPS_MSG_LEN_IMG);
	EXPECT_EQ(imgF2cDesc(2), 0u);
	EXPECT_NE(takeLog().find("HTTPDB RXMQ is not registered!"), std::string::npos);

	// With room for one message, image 0 fills the queue and stays owned, while image 1 finds it
	// full and is released.
	mqd_t http = addModule(3, "/RXMQ_HTTPDB", 1);
	rxHandle(imgMsg(0), IPS_MSG_LEN_IMG);
	rxHandle(imgMsg(1), IPS_MSG_LEN_IMG);
	EXPECT_EQ(imgF2cDesc(0), ZPD_DESC_OWNER);
	EXPECT_EQ(imgF2cDesc(1), 0u);
	EXPECT_NE(takeLog().find("HTTPDB RXMQ seems full!"), std::string::npos);
	mq_close(http);
}

TEST_F(HandOver, AcquisitionConfigurationIsForwardedOnlyToARegisteredServer)
{
	IpsMsg m = {}, got;
	size_t len;

	m.hdr.eType = IPS_EVENT_TYPE_IMG_ACQCONFIG;
	m.hdr.txMid = 2;
	// Neighbouring bytes differ, so a shifted or cut copy fails the comparison.
	for (int i = 0; i < IPS_ACQ_CONFIG_LEN; i++)
		m.acqConfig.config[i] = (uint8_t)(i + 1);
	rxHandle(m, IPS_MSG_LEN_ACQ_CONFIG);
	EXPECT_NE(takeLog().find("MID 3 RXMQ is not registered!"), std::string::npos);

	mqd_t http = addModule(3, "/RXMQ_HTTPDB", 8);
	rxHandle(m, IPS_MSG_LEN_ACQ_CONFIG);
	ASSERT_TRUE(receive(http, got, len, 0));
	EXPECT_EQ(len, (size_t)IPS_MSG_LEN_ACQ_CONFIG);
	EXPECT_EQ(memcmp(got.raw, m.raw, IPS_MSG_LEN_ACQ_CONFIG), 0);
	mq_close(http);
}

TEST_F(BrokerFixture, MessagesOfUnknownSendersOrTypesAreRefused)
{
	IpsMsg m = {};

	m.hdr.eType = IPS_EVENT_TYPE_PROCESS_EXIT;
	// The sender is refused although the event is a valid exit request, so the broker must not
	// start exiting.
	m.hdr.txMid = 16;
	rxHandle(m, IPS_MSG_HDR_LEN);
	m.hdr.txMid = 1;
	m.hdr.eType = IPS_EVENT_TYPE_EWM_REG_CLR;
	rxHandle(m, IPS_MSG_LEN_EWM_CLR);

	std::string log = takeLog();
	EXPECT_NE(log.find("Invalid IPSM ID:16"), std::string::npos);
	EXPECT_NE(log.find("Invalid event type: 9"), std::string::npos);
	EXPECT_FALSE(mbrExiting(d));
}

TEST_F(BrokerFixture, ProcessExitEndsTheBroker)
{
	IpsMsg m = {};

	m.hdr.eType = IPS_EVENT_TYPE_PROCESS_EXIT;
	rxHandle(m, IPS_MSG_HDR_LEN);
	EXPECT_TRUE(mbrExiting(d));
}

TEST_F(BrokerFixture, QueueThreadsWaitForStartUpAndEndOnProcessExit)
{
	pthread_t rx, tx;
	IpsMsg exitMsg = {}, reg = {};

	// The flag is cleared before the threads exist, so neither can slip past the wait.
	d->bInit = 0;
	ASSERT_EQ(pthread_create(&rx, nullptr, rxMqThread, d), 0);
	ASSERT_EQ(pthread_create(&tx, nullptr, txMqThread, d), 0);

	// queued before start-up completes, served after
	reg.hdr.eType = IPS_EVENT_TYPE_REGISTER_IPSM;
	reg.reg.nameLen = 9;
	memcpy(reg.reg.name, IPS_MQ_NAME_RX_MBR, 9);
	ASSERT_EQ(mq_send(mbrRx, (const char *)reg.raw, IPS_MSG_LEN_REGISTER, 1), 0);
	exitMsg.hdr.eType = IPS_EVENT_TYPE_PROCESS_EXIT;
	exitMsg.hdr.prior = 3;
	ASSERT_EQ(mq_send(mbrTx, (const char *)exitMsg.raw, IPS_MSG_HDR_LEN, 3), 0);
	// each thread names itself, then waits for start-up; one that did not
	// wait would find its message at once and sleep only after serving it
	for (const char *name : { "MBR: RXMQ", "MBR: TXMQ" }) {
		// The lambda keeps the thread id it finds; -1 means that no thread has that name yet.
		pid_t tid = -1;
		EXPECT_TRUE(e2e::waitUntil([&] { return (tid = e2e::threadNamed(name)) != -1; },
					   e2e::kMustCome))
			<< name << " never started";
		EXPECT_TRUE(e2e::waitThreadAsleep(tid)) << name << " did not wait";
	}
	EXPECT_EQ(pending(mbrRx), 1) << "nothing served before bInit";
	EXPECT_FALSE(mbrExiting(d));

	// Setting the flag lets both threads go on to their queued messages; the transmit thread finds
	// its exit message there.
	mbrSetInit(d, 1, "test");
	struct timespec deadline;
	// pthread_timedjoin_np takes an absolute CLOCK_REALTIME time, so the two joins share one limit
	// of five seconds.
	clock_gettime(CLOCK_REALTIME, &deadline);
	deadline.tv_sec += 5;
	ASSERT_EQ(pthread_timedjoin_np(tx, nullptr, &deadline), 0);
	EXPECT_TRUE(mbrExiting(d));
	// the receive thread ends after the message in hand
	ASSERT_EQ(mq_send(mbrRx, (const char *)exitMsg.raw, IPS_MSG_HDR_LEN, 3), 0);
	ASSERT_EQ(pthread_timedjoin_np(rx, nullptr, &deadline), 0);
	EXPECT_NE(takeLog().find("rxMqThread(exit)"), std::string::npos);
}

} // namespace
