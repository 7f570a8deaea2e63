// MSC frames as the FPGA writes requests and reads answers, for tests that
// stand in for the FPGA over plain memory (header only; no library needed).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mscframe {

// Writes a request (header and payload) at f; pll < 0: the payload length.
inline void putRequest(uint8_t *f, uint32_t pid, unsigned mid, unsigned fid,
		       unsigned oid, const std::vector<uint8_t> &payload, int pll = -1)
{
	uint16_t word = (uint16_t)((mid & 0x1F) << 11 | (fid & 0xF) << 7 | (oid & 0x7F));
	uint16_t len = pll >= 0 ? (uint16_t)pll : (uint16_t)payload.size();

	memcpy(f, &pid, 4);
	f[4] = (uint8_t)(word >> 8);
	f[5] = (uint8_t)word;
	memcpy(f + 6, &len, 2);
	if (!payload.empty())
		memcpy(f + 8, payload.data(), payload.size());
}

struct Answer {
	uint32_t pid = 0;
	uint8_t sta = 0;
	uint8_t cec = 0;
	uint16_t pll = 0;
	std::vector<uint8_t> payload;
};

// Reads the answer at f of a buffer of bufSize bytes.
inline Answer readAnswer(const uint8_t *f, uint32_t bufSize)
{
	Answer a;

	memcpy(&a.pid, f, 4);
	a.sta = f[4];
	a.cec = f[5];
	memcpy(&a.pll, f + 6, 2);
	a.payload.assign(f + 8, f + 8 + std::min<uint32_t>(a.pll, bufSize - 8));
	return a;
}

} // namespace mscframe
