// The HTTP image server over test memory: four IMG F2C buffers laid out as
// the FPGA lays them out, real broker queues in a private IPC namespace,
// the real HTTP daemon on port 8080 of a private loopback, a curl client
// and a ledger that checks that every image is handed back exactly once.
// HTTPDB_TEST_LOG=1 in the environment runs the module at log level 5.
#ifndef TESTS_HTTPDB_FIXTURE_H
#define TESTS_HTTPDB_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mqueue.h>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "image_buffers.h"

extern "C" {
#include "httpdb_data.h"
}

struct HttpdbKept;

namespace httpdbtest {

// A client that sends a request (none for an empty path) and reads nothing,
// so the answer cannot be sent and the request stays open until the client
// closes or the server's time-out ends it.
class StalledClient {
public:
	explicit StalledClient(const std::string &path);
	~StalledClient();
	void close();
	bool connected() const { return fd_ >= 0; }
	// Sends more of a request; false once the server has closed.
	bool send(const std::string &bytes);
	// True when the server closed the connection (seen within ms).
	bool closedByPeer(int ms);

private:
	int fd_ = -1;
};

class HttpdbModule : public ::testing::Test {
protected:
	HttpdbModule();
	~HttpdbModule() override;
	void SetUp() override;
	void TearDown() override;

	// The module's runtime directory ($RUNTIME_DIRECTORY, set in SetUp),
	// a scratch directory of the case's own, mode 0700.
	std::string runtimeDir_;
	// Where the module looks for the manager's stored acquisition block
	// (none there unless a case writes it before SetUp).
	std::string storedAcqConfig_;
	// The kept state in the runtime directory, mapped as the module maps
	// it (null when there is none); unmapKept leaves it as a kill does.
	std::string keptPath() const;
	HttpdbKept *mapKept() const;
	static void unmapKept(HttpdbKept *k);
	// The kept state as a killed run of this build leaves it (header
	// complete, marked running, all else 0), mapped for the case to fill
	// in; null on failure. Before SetUp.
	HttpdbKept *killedRunKept() const;

	// IPS messages to /RXMQ_HTTPDB as the broker forwards them; enter and
	// acqConfig return once the module has applied them.
	void enter(unsigned index);
	void acqConfig(unsigned version, unsigned width, unsigned height);
	void processExit();
	// PROCESS_EXIT, the loop ends, moduleExit runs.
	void stopModule();

	// Next IMG_RELEASE within ms, checked against the ledger; -1: none.
	int nextRelease(unsigned ms);
	// Every IMG_RELEASE pending now.
	std::vector<int> drainReleases(unsigned ms = 50);

	// Writes the FPGA's layout and contents into buffer i.
	void fillBuffer(unsigned i, int32_t netTime) { bufs_->fill(i, netTime); }
	uint8_t *buffer(unsigned i) { return bufs_->buffer(i); }
	const std::vector<uint8_t> &image(unsigned i) const { return bufs_->image(i); }
	uint32_t descWord1(unsigned i) const { return bufs_->descWord1(i); }
	// The thread that runs the HTTP loop.
	pthread_t loopThread() { return loop_.native_handle(); }

	// Runs once the buffers stand, before the module starts over them.
	virtual void beforeModuleInit() {}
	void giveBack(unsigned i) { bufs_->giveBack(i); }

	HttpdbModuleData d_{};
	mqd_t mbrRx_ = (mqd_t)-1, mbrTx_ = (mqd_t)-1;
	bool stopped_ = false;
	std::map<int, int> outstanding_;	// image -> held by the module
	std::vector<int> ownerBitReleases_;	// handed back without a message

private:
	void sendMsg(const IpsMsg &msg, size_t len);

	std::unique_ptr<ImageBuffers> bufs_;
	std::thread loop_;
	unsigned acqSerial_ = 0;	// makes each block differ (multiCapture byte)
};

}  // namespace httpdbtest

#endif
