// Creation of a module's own queue: the attributes asked for, a queue left
// with other attributes replaced, mode 0660.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "lib_fixture.h"
#include "queue_helpers.h"
#include "stderr_capture.h"

namespace {

// Creates the queue /RXMQ_SYS through the library under different starting conditions and reads
// back its attributes, pending messages and mode. The fixture removes leftovers of that name
// before and after a test and narrows the umask, which belongs to the whole process and is
// therefore restored. The tests share the handle mq: one that closes it sets it back to -1 so that
// TearDown does not close it again.
struct Attr {
	long depth, msgSize, pending;
};

Attr attrOf(mqd_t q)
{
	struct mq_attr a = {};
	mq_getattr(q, &a);
	return {a.mq_maxmsg, a.mq_msgsize, a.mq_curmsgs};
}

class MqCreate : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(0, configureLib(2, "SYS", 1));
		mq_unlink(kName);
		oldMask = umask(077);	// what mq_open alone would leave: 0600
	}
	void TearDown() override
	{
		umask(oldMask);
		if (mq != (mqd_t)-1)
			mq_close(mq);
		mq_unlink(kName);
	}
	static constexpr const char *kName = "/RXMQ_SYS";
	mqd_t mq = (mqd_t)-1;
	mode_t oldMask = 0;
};

TEST_F(MqCreate, CreatesQueueWithDepthSizeAndMode0660)
{
	ASSERT_EQ(0, ipsMqCreate(kName, IPS_MQ_DEPTH_MODULE, O_RDWR, &mq));
	Attr a = attrOf(mq);
	EXPECT_EQ(128, a.depth);
	EXPECT_EQ(128, a.msgSize);

	// With umask 077 a new queue has no group access, so 0660 can only result from setting the
	// mode explicitly.
	ASSERT_EQ(0, ipsLibMqPerms(kName, mq));
	struct stat st;
	// On Linux a queue handle is a file descriptor, which is why fstat can read its mode. The mask
	// removes the file type bits.
	ASSERT_EQ(0, fstat((int)mq, &st));
	EXPECT_EQ(0660u, st.st_mode & 07777);
}

TEST_F(MqCreate, KeepsMatchingQueueWithItsMessages)
{
	{
		TestQueue left(kName, IPS_MQ_DEPTH_MODULE);
		ASSERT_EQ(0, left.putRaw(rawMsg(IPS_EVENT_TYPE_MSC_RX_DATA, 10)));
		ASSERT_EQ(0, left.putRaw(rawMsg(IPS_EVENT_TYPE_MSC_RX_DATA, 10)));
		mq_close(left.q());
		// leave it behind as an earlier run would
		ASSERT_EQ(0, ipsMqCreate(kName, IPS_MQ_DEPTH_MODULE, O_RDWR, &mq));
		// Both messages still pending prove that the existing queue was opened and not replaced by
		// an empty one.
		EXPECT_EQ(2, attrOf(mq).pending);
		// ~TestQueue removes the name; mq stays open
		mq_close(mq);
		mq = (mqd_t)-1;
	}
}

TEST_F(MqCreate, ReplacesQueueWithOtherDepthOrMessageSize)
{
	// The cases differ in depth only, in message size only, and in both.
	struct Case {
		long depth, msgSize;
	} cases[] = {{4, 128}, {128, 64}, {256, 256}};

	for (const Case &c : cases) {
		struct mq_attr attr = {};
		attr.mq_maxmsg = c.depth;
		attr.mq_msgsize = c.msgSize;
		mqd_t old = mq_open(kName, O_RDWR | O_CREAT, 0666, &attr);
		ASSERT_NE((mqd_t)-1, old);
		std::vector<uint8_t> m(8, 0);
		// This message must be gone afterwards, which shows that the queue was really made anew.
		// Its 8 bytes fit even the 64-byte case.
		ASSERT_EQ(0, mq_send(old, reinterpret_cast<const char *>(m.data()), m.size(), 1));
		mq_close(old);

		StreamCapture err;
		ASSERT_EQ(0, ipsMqCreate(kName, IPS_MQ_DEPTH_MODULE, O_RDWR, &mq));
		Attr a = attrOf(mq);
		EXPECT_EQ(128, a.depth);
		EXPECT_EQ(128, a.msgSize);
		EXPECT_EQ(0, a.pending);
		char line[160];
		snprintf(line, sizeof(line),
			 ":SYS]:ipsMqCreate(MQ /RXMQ_SYS has %ld x %ld bytes, recreating it with 128 x 128) \n",
			 c.depth, c.msgSize);
		std::string log = err.take();
		EXPECT_NE(std::string::npos, log.find(line)) << log;
		EXPECT_EQ(0u, log.find("<4>["));
		mq_close(mq);
		mq = (mqd_t)-1;
		// Without this, the next mq_open would open the existing queue and ignore the attributes
		// of its case.
		mq_unlink(kName);
	}
}

TEST_F(MqCreate, ReportsQueueThatCannotBeCreatedOrFixed)
{
	StreamCapture err;
	// Linux allows no second slash in a queue name, so mq_open fails and the handle must stay -1.
	EXPECT_EQ(1, ipsMqCreate("/bad/name", 8, O_RDWR, &mq));
	EXPECT_EQ((mqd_t)-1, mq);
	EXPECT_NE(std::string::npos, err.take().find("ipsMqCreate(mq_open(/bad/name): "));

	EXPECT_EQ(1, ipsLibMqPerms(kName, (mqd_t)-1));
	EXPECT_NE(std::string::npos,
		  err.take().find("ipsLibMqPerms(error setting mode of MQ /RXMQ_SYS: Bad file descriptor) \n"));
}

} // namespace
