// A 32-bit handshake register whose bytes 1..3 (sequence counter, count,
// first index: the FPGA's while it announces a batch) are write-protected,
// so that a consumer writing anything but byte 0 crashes instead of
// silently writing back the FPGA's bytes as it read them. Run the code
// under test in a death-test child: EXPECT_EXIT(..., ExitedWithCode(0)).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

class FpgaOwnedRegister {
public:
	explicit FpgaOwnedRegister(uint32_t value)
	{
		page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
		void *p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
			       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (p == MAP_FAILED)
			throw std::runtime_error("mmap");
		mem_ = static_cast<uint8_t *>(p);
		// byte 0 is the last byte of the writable page (little-endian)
		byte0_ = mem_ + page_ - 1;
		std::memcpy(byte0_, &value, sizeof(value));
		if (mprotect(mem_ + page_, page_, PROT_READ))
			throw std::runtime_error("mprotect");
	}
	~FpgaOwnedRegister() { munmap(mem_, 2 * page_); }
	FpgaOwnedRegister(const FpgaOwnedRegister &) = delete;
	FpgaOwnedRegister &operator=(const FpgaOwnedRegister &) = delete;

	// Where the register is; only its byte 0 may be written.
	uint32_t *reg() { return reinterpret_cast<uint32_t *>(byte0_); }
	uint32_t value() const
	{
		uint32_t v;
		std::memcpy(&v, byte0_, sizeof(v));
		return v;
	}

private:
	size_t page_ = 0;
	uint8_t *mem_ = nullptr;
	uint8_t *byte0_ = nullptr;
};
