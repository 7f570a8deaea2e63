// Test bench of the jobs and system modules: the library configured as the
// module with MSC channels over test memory and a real queue standing for
// /TXMQ_MBR, so that a request runs the module's receive path
// (ipsMscServeRequest) and its answer is read back from the C2F frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <mqueue.h>

extern "C" {
#include "ips_lib_testing.h"
#include "ips_msc.h"
}

namespace modtest {

constexpr uint32_t kMscBufSize = 16384;
constexpr uint32_t kMscBufNum = 2;

// Little-endian payload builder.
class Payload {
public:
	Payload &u8(uint8_t v) { bytes_.push_back(v); return *this; }
	Payload &u16(uint16_t v) { return u8(v & 0xff).u8(v >> 8); }
	Payload &u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
	Payload &str(const std::string &s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); return *this; }
	Payload &bytes(const std::vector<uint8_t> &b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); return *this; }
	// File-object request: 16-bit path length, then the path.
	Payload &path(const std::string &s) { return u16(static_cast<uint16_t>(s.size())).str(s); }
	const std::vector<uint8_t> &data() const { return bytes_; }

private:
	std::vector<uint8_t> bytes_;
};

// An answer frame as the broker would forward it.
struct Answer {
	bool sent = false;		// MSC_TX_DATA arrived on /TXMQ_MBR
	uint32_t pid = 0;
	uint8_t sta = 0;
	uint8_t cec = 0;
	std::vector<uint8_t> payload;
};

uint32_t le32(const std::vector<uint8_t> &b, size_t at = 0);
uint16_t le16(const std::vector<uint8_t> &b, size_t at = 0);

class MscBench {
public:
	MscBench(const char *module, uint8_t moduleId);
	~MscBench();

	IPS_COM_DIR mscDir[2]{};

	// Puts the request into F2C frame 0 and sends nothing yet.
	void putRequest(uint8_t fid, uint8_t oid, const Payload &p, uint32_t pid = 0x0badcafe);
	// Runs the module's receive path on MSC_RX_DATA (0, 0) and collects the answer.
	Answer serve(MscObjDesc *table, uint8_t fid, uint8_t oid, const Payload &p = Payload());
	// Waits up to ms for an MSC_TX_DATA and reads the answer frame it names.
	Answer collect(unsigned ms = 2000);

private:
	mqd_t tx_ = (mqd_t)-1;
	std::vector<uint8_t> mem_[2];
	uint8_t moduleId_;
};

} // namespace modtest
