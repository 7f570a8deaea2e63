// The module's life cycle against the broker's queues.
#include "httpdb_fixture.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "queue_probe.h"
#include "wait_until.h"

extern "C" {
#include "kept_state.h"
}

namespace httpdbtest {
namespace {

using Module = HttpdbModule;

// The module sends to the broker before the call that makes it returns: a
// message not there within this time never comes.
constexpr unsigned kBrokerWaitMs = 2000;

TEST_F(Module, RegistersAtStartAndUnregistersAndRemovesItsQueueAtExit)
{
	IpsMsg msg{};
	ASSERT_EQ(queueprobe::receiveWithin(mbrRx_, &msg, sizeof(msg), kBrokerWaitMs),
		  IPS_MSG_LEN_REGISTER);
	EXPECT_EQ(msg.hdr.eType, IPS_EVENT_TYPE_REGISTER_IPSM);
	EXPECT_EQ(msg.hdr.txMid, IPS_MID_HTTPDB);
	EXPECT_EQ(std::string(msg.reg.name, msg.reg.nameLen), "/RXMQ_HTTPDB");

	mqd_t q = mq_open(IPS_MQ_NAME_RX_HTTPDB, O_RDONLY);
	ASSERT_NE(q, (mqd_t)-1);
	mq_attr a{};
	mq_getattr(q, &a);
	EXPECT_EQ(a.mq_maxmsg, 8);
	EXPECT_EQ(a.mq_msgsize, IPS_MQ_MSG_SIZE);
	mq_close(q);

	stopModule();
	ASSERT_GE(queueprobe::receiveWithin(mbrRx_, &msg, sizeof(msg), kBrokerWaitMs), 0);
	EXPECT_EQ(msg.hdr.eType, IPS_EVENT_TYPE_UNREGISTER_IPSM);
	EXPECT_EQ(mq_open(IPS_MQ_NAME_RX_HTTPDB, O_RDONLY), (mqd_t)-1);
	EXPECT_EQ(errno, ENOENT);
	EXPECT_EQ(d_.httpd, nullptr);
}

TEST_F(Module, BadMessagesAreDroppedAndTheModuleGoesOn)
{
	IpsMsg msg{};
	mqd_t q = mq_open(IPS_MQ_NAME_RX_HTTPDB, O_WRONLY);
	ASSERT_NE(q, (mqd_t)-1);
	msg.hdr.eType = IPS_EVENT_TYPE_IMG_DBENTER;
	msg.hdr.prior = 1;
	msg.hdr.txMid = IPS_MID_IPM;
	msg.img.imgIdx = kBufs;		// beyond the IMG F2C buffers
	ASSERT_EQ(mq_send(q, reinterpret_cast<char *>(&msg), IPS_MSG_LEN_IMG, 1), 0);
	msg.img.imgIdx = 0;
	msg.hdr.txMid = 16;		// no such sender
	ASSERT_EQ(mq_send(q, reinterpret_cast<char *>(&msg), IPS_MSG_LEN_IMG, 1), 0);
	msg.hdr.txMid = IPS_MID_IPM;	// wrong length
	ASSERT_EQ(mq_send(q, reinterpret_cast<char *>(&msg), IPS_MSG_LEN_IMG + 1, 1), 0);
	msg.hdr.eType = IPS_EVENT_TYPE_IMG_READY;	// not for this module
	ASSERT_EQ(mq_send(q, reinterpret_cast<char *>(&msg), IPS_MSG_LEN_IMG, 1), 0);
	mq_close(q);

	EXPECT_EQ(httpGet("/bmp").status, 404) << "no image was taken";
	enter(3);
	enter(0);
	EXPECT_EQ(nextRelease(1000), 3);
}

void onSignal(int) {}

// Standard error into a file that can be read while it is written to.
class StderrTap {
public:
	StderrTap() : file_(std::tmpfile())
	{
		fflush(stderr);
		saved_ = dup(STDERR_FILENO);
		if (file_)
			dup2(fileno(file_), STDERR_FILENO);
	}
	~StderrTap()
	{
		fflush(stderr);
		dup2(saved_, STDERR_FILENO);
		close(saved_);
		if (file_)
			fclose(file_);
	}
	std::string text()
	{
		fflush(stderr);
		std::string t;
		char buf[4096];
		ssize_t n;
		for (off_t at = 0; file_ && (n = pread(fileno(file_), buf, sizeof(buf), at)) > 0;
		     at += n)
			t.append(buf, static_cast<size_t>(n));
		return t;
	}

private:
	FILE *file_;
	int saved_;
};

// A select interrupted by a signal is an error of the pass like any other:
// it is reported with perror and the loop goes on serving.
TEST_F(Module, InterruptedSelectIsReportedAndTheLoopGoesOn)
{
	struct sigaction sa {}, old {};
	sa.sa_handler = onSignal;
	sigemptyset(&sa.sa_mask);	// no SA_RESTART: select fails with EINTR
	ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

	// the signal may land outside select; signal again until one lands
	// inside and the pass has reported it
	std::string err;
	{
		StderrTap tap;
		e2e::waitUntil(
			[&] {
				err = tap.text();
				if (err.find("select: ") != std::string::npos)
					return true;
				pthread_kill(loopThread(), SIGUSR1);
				return false;
			},
			std::chrono::seconds(10), std::chrono::milliseconds(50));
	}
	sigaction(SIGUSR1, &old, nullptr);
	EXPECT_NE(err.find("select: " + std::string(strerror(EINTR))), std::string::npos) << err;
	EXPECT_EQ(httpGet("/bmp").status, 404) << "the loop still serves";
}

// A run killed in the middle of a stream left an image in flight, its
// current one and one it was entering in its kept state, an IMG_DBENTER in
// its queue and its registration at the broker. The next start unregisters
// that run first, serves the newest image with the kept acquisition block
// and gives back every other one, oldest first.
class ModuleAfterKilledRun : public HttpdbModule {
protected:
	void SetUp() override
	{
		HttpdbKept *k = killedRunKept();
		ASSERT_NE(k, nullptr);
		// each with its buffer's net time (the buffers hold 1000 + index)
		k->inFlight = httpdbKeptSlot(0, 1000);
		k->current = httpdbKeptSlot(1, 1001);
		k->entering = httpdbKeptSlot(2, 1002);
		acq_[0] = ACQ_CONFIG_VERSION_100;
		acq_[ACQ_CONFIG_OFF_WIDTH] = 64;
		acq_[ACQ_CONFIG_OFF_HEIGHT] = 48;
		acq_[ACQ_CONFIG_OFF_WIDTH_MAX] = 64;
		acq_[ACQ_CONFIG_OFF_HEIGHT_MAX] = 48;
		std::memcpy(k->acqConfig, acq_, sizeof(acq_));
		unmapKept(k);

		mq_attr a{};
		a.mq_maxmsg = IPS_MQ_DEPTH_HTTPDB;
		a.mq_msgsize = IPS_MQ_MSG_SIZE;
		mqd_t q = mq_open(IPS_MQ_NAME_RX_HTTPDB, O_CREAT | O_WRONLY, 0600, &a);
		ASSERT_NE(q, (mqd_t)-1);
		IpsMsg msg{};
		msg.hdr.eType = IPS_EVENT_TYPE_IMG_DBENTER;
		msg.hdr.prior = IPS_MSG_PRIO_HIGH;
		msg.hdr.txMid = IPS_MID_IPM;
		msg.img.imgIdx = 3;
		ASSERT_EQ(mq_send(q, reinterpret_cast<const char *>(&msg), IPS_MSG_LEN_IMG,
				  IPS_MSG_PRIO_HIGH), 0);
		mq_close(q);
		for (int i = 0; i < 4; i++)
			outstanding_[i] = 1;
		HttpdbModule::SetUp();
	}

	uint8_t acq_[IPS_ACQ_CONFIG_LEN] = {};
};

TEST_F(ModuleAfterKilledRun, UnregistersItServesTheNewestImageAndGivesBackTheOthers)
{
	IpsMsg msg{};
	for (uint8_t type : { IPS_EVENT_TYPE_UNREGISTER_IPSM, IPS_EVENT_TYPE_REGISTER_IPSM }) {
		ASSERT_GE(queueprobe::receiveWithin(mbrRx_, &msg, sizeof(msg), kBrokerWaitMs), 0)
			<< "no message " << unsigned(type) << " to the broker";
		EXPECT_EQ(msg.hdr.eType, type);
		EXPECT_EQ(msg.hdr.txMid, IPS_MID_HTTPDB);
	}
	EXPECT_EQ(drainReleases(), (std::vector<int>{ 0, 1, 2 }));
	pthread_mutex_lock(&d_.bufShuf.mutexBufShuf);
	EXPECT_TRUE(d_.bufShuf.currentValid);
	EXPECT_EQ(d_.bufShuf.currentImgBuffer, 3u);
	pthread_mutex_unlock(&d_.bufShuf.mutexBufShuf);
	EXPECT_EQ(std::memcmp(d_.acqConfig, acq_, sizeof(acq_)), 0);

	// a clean exit leaves nothing for the next start to take back
	stopModule();
	EXPECT_EQ(drainReleases(), std::vector<int>{ 3 });
	HttpdbModuleData next{};
	EXPECT_EQ(httpdbKeptOpen(&next), 0);
	ASSERT_NE(next.kept, nullptr);
	EXPECT_EQ(next.kept->current, 0u);
	EXPECT_EQ(next.kept->inFlight, 0u);
	httpdbKeptClose(&next);
}

// The manager stored the master's last block; a server started afterwards
// (the forwarded block went to nobody, or the kept state is gone) takes a
// version-100 one from the file and serves with it. Anything else in the
// file is left alone: no image is served until a block arrives.
struct StoredBlock {
	const char *name;
	unsigned version;
	size_t length;
	int status;	// of GET /bmp and /jpg once an image is current
};

class ModuleWithStoredBlock : public HttpdbModule,
			      public ::testing::WithParamInterface<StoredBlock> {
protected:
	void SetUp() override
	{
		std::vector<uint8_t> b(GetParam().length);
		b[0] = static_cast<uint8_t>(GetParam().version);
		b[1] = static_cast<uint8_t>(GetParam().version >> 8);
		b[4] = kW & 0xFF;
		b[5] = kW >> 8;
		b[6] = kH & 0xFF;
		b[7] = kH >> 8;
		if (b.size() >= ACQ_CONFIG_OFF_HEIGHT_MAX + 2)	// the section it fills
			std::memcpy(b.data() + ACQ_CONFIG_OFF_WIDTH_MAX, b.data() + 4, 4);
		FILE *f = fopen(storedAcqConfig_.c_str(), "wb");
		ASSERT_NE(f, nullptr);
		ASSERT_EQ(fwrite(b.data(), 1, b.size(), f), b.size());
		fclose(f);
		HttpdbModule::SetUp();
	}
};

TEST_P(ModuleWithStoredBlock, ServesWithAStoredVersion100BlockOnly)
{
	fillBuffer(1, 1000);
	enter(1);
	for (const char *path : { "/bmp", "/jpg" })
		EXPECT_EQ(httpGet(path).status, GetParam().status) << path;
	pthread_mutex_lock(&d_.bufShuf.mutexBufShuf);
	const unsigned version = acqConfigU16(d_.acqConfig, 0);
	pthread_mutex_unlock(&d_.bufShuf.mutexBufShuf);
	EXPECT_EQ(version, GetParam().status == 200 ? 100u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, ModuleWithStoredBlock,
			 ::testing::Values(StoredBlock{ "Version100", 100, IPS_ACQ_CONFIG_LEN, 200 },
					   StoredBlock{ "Version101", 101, IPS_ACQ_CONFIG_LEN, 500 },
					   StoredBlock{ "Short", 100, IPS_ACQ_CONFIG_LEN - 1, 500 },
					   StoredBlock{ "Long", 100, IPS_ACQ_CONFIG_LEN + 1, 500 }),
			 [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace httpdbtest
