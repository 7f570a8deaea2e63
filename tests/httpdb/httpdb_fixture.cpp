/*
 * Runs the module inside the test process: the HTTP loop has its own thread, while the test thread
 * plays broker and image source over message queues. SetUp opens the queues, builds the buffers,
 * leaves them where the init callback finds them and then starts the loop. enter and acqConfig
 * post a message and poll the module's state under its mutex, so a case goes on once the message
 * has taken effect or the wait has failed. Releases are settled in outstanding_, and TearDown
 * stops the module before it checks that nothing is still held.
 */
#include "httpdb_fixture.h"
#include "queue_probe.h"
#include "wait_until.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include "http_server.h"
#include "kept_state.h"
#include "leftover_images.h"
#include "module.h"
}

namespace httpdbtest {

namespace {

// How long the module gets to apply a message to its state, and how often
// the state is looked at meanwhile.
constexpr std::chrono::milliseconds kApplyTime(1000), kApplyPoll(1);

// testLibInit gets no argument, so SetUp leaves the buffers and queues here, and has to do so
// before it calls moduleInit.
ImageBuffers *g_bufs;
mqd_t g_rx, g_tx;

int testLibInit()
{
	return g_bufs->setUpLibrary(g_rx, g_tx);
}

}  // namespace

StalledClient::StalledClient(const std::string &path)
{
	int small = 1024;
	sockaddr_in sa{};
	std::string req = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";

	fd_ = socket(AF_INET, SOCK_STREAM, 0);
	if (fd_ < 0)
		return;
	// a tiny window: the answer cannot leave the server
	setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
	sa.sin_family = AF_INET;
	sa.sin_port = htons(HTTPDB_PORT);
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0)
		close();
	else if (!path.empty() &&
		 ::send(fd_, req.data(), req.size(), 0) != static_cast<ssize_t>(req.size()))
		close();
}

StalledClient::~StalledClient()
{
	close();
}

// Only an orderly end of stream counts: a time-out, a reset or waiting answer bytes give false,
// and in the last case one byte is used up.
bool StalledClient::closedByPeer(int ms)
{
	pollfd p{fd_, POLLIN, 0};
	char c;
	if (fd_ < 0 || poll(&p, 1, ms) != 1)
		return false;
	return recv(fd_, &c, 1, MSG_DONTWAIT) == 0;
}

bool StalledClient::send(const std::string &bytes)
{
	return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
				   static_cast<ssize_t>(bytes.size());
}

void StalledClient::close()
{
	if (fd_ >= 0)
		::close(fd_);
	// Makes a second call harmless: the destructor closes again after a case has, and the number
	// may by then belong to another descriptor.
	fd_ = -1;
}

// Done here rather than in SetUp so that a derived SetUp can plant files before the module starts,
// as KeptStateNotItsOwn does.
HttpdbModule::HttpdbModule()
{
	char tmpl[] = "/tmp/zoq-httpdb-test-XXXXXX";
	if (mkdtemp(tmpl)) {
		runtimeDir_ = tmpl;
		storedAcqConfig_ = runtimeDir_ + "/image-acquisition-config";
		// as the service manager gives it: the kept state lives there
		setenv("RUNTIME_DIRECTORY", tmpl, 1);
	}
}

HttpdbModule::~HttpdbModule()
{
	if (runtimeDir_.empty())
		return;
	std::error_code ec;
	std::filesystem::remove_all(runtimeDir_, ec);
}

std::string HttpdbModule::keptPath() const
{
	return runtimeDir_ + "/" HTTPDB_KEPT_FILE;
}

HttpdbKept *HttpdbModule::mapKept() const
{
	int fd = open(keptPath().c_str(), O_RDWR | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	void *p = mmap(nullptr, sizeof(HttpdbKept), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	::close(fd);
	return p == MAP_FAILED ? nullptr : static_cast<HttpdbKept *>(p);
}

void HttpdbModule::unmapKept(HttpdbKept *k)
{
	if (k)
		munmap(k, sizeof(*k));
}

HttpdbKept *HttpdbModule::killedRunKept() const
{
	HttpdbKept h{};
	h.magic = HTTPDB_KEPT_MAGIC;
	h.size = sizeof(h);
	h.version = HTTPDB_KEPT_VERSION;
	h.running = 1;
	int fd = open(keptPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd < 0)
		return nullptr;
	// Written in full before it is mapped, as touching a mapped page beyond the end of the file
	// raises SIGBUS.
	bool written = write(fd, &h, sizeof(h)) == static_cast<ssize_t>(sizeof(h));
	::close(fd);
	return written ? mapKept() : nullptr;
}

void HttpdbModule::SetUp()
{
	ASSERT_FALSE(runtimeDir_.empty()) << "no scratch directory";
	httpdbStoredAcqConfigPath = storedAcqConfig_.c_str();
	mbrRx_ = openBrokerQueue(IPS_MQ_NAME_RX_MBR);
	mbrTx_ = openBrokerQueue(IPS_MQ_NAME_TX_MBR);
	ASSERT_NE(mbrRx_, (mqd_t)-1) << "run in a private IPC namespace";
	ASSERT_NE(mbrTx_, (mqd_t)-1);
	bufs_ = std::make_unique<ImageBuffers>();
	g_bufs = bufs_.get();
	g_rx = mbrRx_;
	g_tx = mbrTx_;
	beforeModuleInit();
	ASSERT_EQ(moduleInit(&d_, getenv("HTTPDB_TEST_LOG") ? 5 : 0, testLibInit), 0);
	loop_ = std::thread([this] { httpRunLoop(&d_); });
}

void HttpdbModule::TearDown()
{
	if (!stopped_)
		stopModule();
	// Comes after the stop, so that releases sent on the way out still count.
	drainReleases();
	for (const auto &[index, held] : outstanding_)
		EXPECT_EQ(held, 0) << "image " << index << " never released";
	bufs_.reset();
	mq_close(mbrRx_);
	mq_close(mbrTx_);
	mq_unlink(IPS_MQ_NAME_RX_MBR);
	mq_unlink(IPS_MQ_NAME_TX_MBR);
}

void HttpdbModule::sendMsg(const IpsMsg &msg, size_t len)
{
	mqd_t q = mq_open(IPS_MQ_NAME_RX_HTTPDB, O_WRONLY);
	ASSERT_NE(q, (mqd_t)-1);
	ASSERT_EQ(mq_send(q, reinterpret_cast<const char *>(&msg), len, msg.hdr.prior), 0);
	mq_close(q);
}

void HttpdbModule::enter(unsigned index)
{
	IpsMsg msg{};
	msg.hdr.eType = IPS_EVENT_TYPE_IMG_DBENTER;
	msg.hdr.prior = IPS_MSG_PRIO_HIGH;
	msg.hdr.txMid = IPS_MID_IPM;
	msg.img.imgIdx = static_cast<uint8_t>(index);
	EXPECT_EQ(outstanding_[index], 0) << "the FPGA cannot post an image it does not own";
	outstanding_[index] = 1;
	sendMsg(msg, IPS_MSG_LEN_IMG);
	// Waiting here keeps entries in order for the case: after enter(1) and enter(2), drainReleases
	// gives {1}, and outstanding_ still has 2 as held.
	bool current = e2e::waitUntil(
		[&] {
			pthread_mutex_lock(&d_.bufShuf.mutexBufShuf);
			bool is = d_.bufShuf.currentValid && d_.bufShuf.currentImgBuffer == index;
			pthread_mutex_unlock(&d_.bufShuf.mutexBufShuf);
			return is;
		},
		kApplyTime, kApplyPoll);
	EXPECT_TRUE(current) << "image " << index << " never became current";
}

void HttpdbModule::acqConfig(unsigned version, unsigned width, unsigned height)
{
	IpsMsg msg{};
	uint8_t *c = msg.acqConfig.config;
	msg.hdr.eType = IPS_EVENT_TYPE_IMG_ACQCONFIG;
	msg.hdr.prior = IPS_MSG_PRIO_NORMAL;
	msg.hdr.txMid = IPS_MID_IPM;
	// Low byte first: a width of 1280 (0x0500) gives c[4] = 0 and c[5] = 5.
	c[0] = static_cast<uint8_t>(version);
	c[1] = static_cast<uint8_t>(version >> 8);
	c[4] = static_cast<uint8_t>(width);
	c[5] = static_cast<uint8_t>(width >> 8);
	c[6] = static_cast<uint8_t>(height);
	c[7] = static_cast<uint8_t>(height >> 8);
	for (unsigned k = 8; k < IPS_ACQ_CONFIG_LEN; k++)
		c[k] = static_cast<uint8_t>(0x10 + k);
	// image events overtake it in the queue: wait until it is applied
	c[2] = static_cast<uint8_t>(++acqSerial_);
	sendMsg(msg, IPS_MSG_LEN_ACQ_CONFIG);
	// c[2] holds the low byte of a serial raised on each call, so a repeat with equal arguments
	// still makes a new block; otherwise the comparison would match the old one and return before
	// the message was applied.
	bool applied = e2e::waitUntil(
		[&] {
			pthread_mutex_lock(&d_.bufShuf.mutexBufShuf);
			bool is = std::memcmp(d_.acqConfig, c, IPS_ACQ_CONFIG_LEN) == 0;
			pthread_mutex_unlock(&d_.bufShuf.mutexBufShuf);
			return is;
		},
		kApplyTime, kApplyPoll);
	EXPECT_TRUE(applied) << "acquisition configuration not applied";
}

void HttpdbModule::processExit()
{
	IpsMsg msg{};
	msg.hdr.eType = IPS_EVENT_TYPE_PROCESS_EXIT;
	msg.hdr.prior = IPS_MSG_PRIO_EXIT;
	msg.hdr.txMid = IPS_MID_MBR;
	sendMsg(msg, IPS_MSG_HDR_LEN);
}

void HttpdbModule::stopModule()
{
	processExit();
	// The loop thread works on d_, so it has to end before moduleExit. It is not joinable when
	// SetUp failed before starting it, as gtest runs TearDown even then.
	if (loop_.joinable())
		loop_.join();
	moduleExit(&d_);
	stopped_ = true;
}

int HttpdbModule::nextRelease(unsigned ms)
{
	IpsMsg msg{};
	unsigned prio = 0;
	long n = queueprobe::receiveWithin(mbrTx_, &msg, sizeof(msg), ms, &prio);
	if (n < 0)
		return -1;
	EXPECT_EQ(n, IPS_MSG_LEN_IMG);
	EXPECT_EQ(msg.hdr.eType, IPS_EVENT_TYPE_IMG_RELEASE);
	EXPECT_EQ(msg.hdr.txMid, IPS_MID_HTTPDB);
	EXPECT_EQ(msg.hdr.prior, IPS_MSG_PRIO_NORMAL);
	EXPECT_EQ(prio, static_cast<unsigned>(IPS_MSG_PRIO_NORMAL));
	int index = msg.img.imgIdx;
	// An index never entered reads as 0 from the map, so a stray release fails here just like a
	// second one.
	EXPECT_EQ(outstanding_[index], 1) << "image " << index << " released but not held";
	outstanding_[index] = 0;
	return index;
}

// The wait starts anew for each message, so the call ends after the first ms without a release,
// and even an empty queue costs that long.
std::vector<int> HttpdbModule::drainReleases(unsigned ms)
{
	std::vector<int> got;
	for (int i; (i = nextRelease(ms)) >= 0;)
		got.push_back(i);
	return got;
}

}  // namespace httpdbtest
