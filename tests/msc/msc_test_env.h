// Test environment of the MSC tests: the library configured as a module with
// MSC and IMG channels over test memory, and helpers to build request frames
// and run them through the dispatcher.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <mqueue.h>

extern "C" {
#include "ips_lib_testing.h"
#include "ips_msc.h"
}

namespace msctest {

constexpr uint32_t kMscBufSize = 16384;
constexpr uint32_t kMscBufNum = 4;
constexpr uint32_t kDmaBufSize = 4096;
constexpr uint32_t kDmaBufNum = 2;
constexpr uint8_t kModuleId = 1;

// Little-endian payload builder.
class Payload {
public:
	Payload &u8(uint8_t v) { bytes_.push_back(v); return *this; }
	Payload &u16(uint16_t v) { return raw(&v, 2); }
	Payload &u32(uint32_t v) { return raw(&v, 4); }
	Payload &raw(const void *p, size_t n)
	{
		const uint8_t *b = static_cast<const uint8_t *>(p);
		if (n)
			bytes_.insert(bytes_.end(), b, b + n);
		return *this;
	}
	Payload &str(const std::string &s) { return raw(s.data(), s.size()); }
	// File-object request: 16-bit path length, then the path.
	Payload &path(const std::string &s) { return u16(static_cast<uint16_t>(s.size())).str(s); }
	const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
	std::vector<uint8_t> bytes_;
};

struct Result {
	int rc = 0;			// dispatcher result
	uint32_t cec = 0;
	std::vector<uint8_t> answer;	// tx payload up to tx.pos
	MscReqCtx ctx{};
};

uint32_t le32(const uint8_t *p);
uint16_t le16(const uint8_t *p);

// Library state of one test: configure, channels, object table.
class Env {
public:
	// Queue handles stand for /RXMQ_MBR and /TXMQ_MBR ((mqd_t)-1: none).
	explicit Env(mqd_t mbrRx = (mqd_t)-1, mqd_t mbrTx = (mqd_t)-1);

	MscObjDesc table[IPS_MSC_OBJ_COUNT]{};
	std::vector<uint8_t> mscMem[2];
	std::vector<uint8_t> dmaMem;
	IPS_COM_DIR mscDir[2]{};

	uint8_t *dma(uint32_t i) { return dmaMem.data() + i * kDmaBufSize; }
	uint8_t *rxFrame(uint32_t i) { return mscDir[0].buf[i].addr; }
	uint8_t *txFrame(uint32_t i) { return mscDir[1].buf[i].addr; }

	// Writes a request frame into MSC F2C buffer rxIdx.
	void putRequest(uint32_t rxIdx, uint32_t pid, uint8_t fid, uint8_t oid,
			const std::vector<uint8_t> &payload, int pllOverride = -1);

	// Runs header decode and dispatcher on frame 0 -> answer frame 0, or on
	// the given buffers (to model smaller MSC buffers).
	Result dispatch(uint8_t fid, uint8_t oid, const Payload &p = Payload(),
			int pllOverride = -1);
	Result dispatchOn(IpsComBuf *rxBuf, IpsComBuf *txBuf, uint8_t fid, uint8_t oid,
			  const Payload &p, int pllOverride = -1);

	// Fills one RAM object descriptor and checks it.
	MscObjDesc &ramObject(uint8_t oid, const char *name, uint32_t perm, uint8_t *data,
			      uint32_t len, bool generic = true);
	MscObjDesc &fileObject(uint32_t perm = 0);
};

} // namespace msctest
