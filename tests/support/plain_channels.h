// BAR 0 and the IMG and MSC channels of the FPGA as plain memory of a test,
// handed to the module library as if ipsLibInit had mapped them: module code
// under test reads and writes them as it does the driver's, and the test
// plays the FPGA on the same bytes. Header only (fixtures and fuzzers).
#ifndef TESTS_SUPPORT_PLAIN_CHANNELS_H
#define TESTS_SUPPORT_PLAIN_CHANNELS_H

#include <cstdint>
#include <vector>

#include <mqueue.h>

extern "C" {
#include "ips_lib_testing.h"
#include "zoq_pcie_drv_ioctl.h"
}

class PlainChannels {
public:
	enum Dir { F2C = 0, C2F = 1 };

	struct Layout {
		uint32_t imgNum;
		uint32_t imgSize[2];	// F2C (input blocks), C2F (result blocks)
		uint32_t mscNum;
		uint32_t mscSize;
	};

	explicit PlainChannels(const Layout &l) : layout_(l), bar_(ZPD_BAR0_LEN / 8, 0)
	{
		for (int k = 0; k < 2; k++) {
			img_[k].assign(size_t(l.imgNum) * l.imgSize[k], 0);
			msc_[k].assign(size_t(l.mscNum) * l.mscSize, 0);
			imgDesc_[k].assign(2 * l.imgNum, 0);
			mscDesc_[k].assign(2 * l.mscNum, 0);
		}
	}

	PlainChannels(const PlainChannels &) = delete;
	PlainChannels &operator=(const PlainChannels &) = delete;

	// After ipsLibConfigure: the library takes these channels and the given
	// broker queues; 0, or the library's refusal.
	int install(mqd_t mbrRx, mqd_t mbrTx)
	{
		IpsLibTestSetup s = {};

		for (int k = 0; k < 2; k++) {
			s.img[k] = { layout_.imgNum, layout_.imgSize[k], img_[k].data(),
				     imgDesc_[k].data() };
			s.msc[k] = { layout_.mscNum, layout_.mscSize, msc_[k].data(),
				     mscDesc_[k].data() };
		}
		s.barAddr = bar();
		s.barLen = ZPD_BAR0_LEN;
		s.mbrRxMq = mbrRx;
		s.mbrTxMq = mbrTx;
		return ipsLibTestSetupChannels(&s);
	}

	const Layout &layout() const { return layout_; }

	uint8_t *bar() { return reinterpret_cast<uint8_t *>(bar_.data()); }
	uint32_t &reg32(uint32_t offset) { return *reinterpret_cast<uint32_t *>(bar() + offset); }
	uint64_t &reg64(uint32_t offset) { return *reinterpret_cast<uint64_t *>(bar() + offset); }

	uint8_t *img(Dir d, uint32_t i) { return img_[d].data() + size_t(i) * layout_.imgSize[d]; }
	uint8_t *msc(Dir d, uint32_t i) { return msc_[d].data() + size_t(i) * layout_.mscSize; }
	// Word 1 of a buffer's descriptor: owner bit, length.
	uint32_t &imgDesc(Dir d, uint32_t i) { return imgDesc_[d][2 * i + 1]; }
	uint32_t &mscDesc(Dir d, uint32_t i) { return mscDesc_[d][2 * i + 1]; }

private:
	Layout layout_;
	std::vector<uint64_t> bar_;	// 64-bit registers stay aligned
	std::vector<uint8_t> img_[2], msc_[2];
	std::vector<uint32_t> imgDesc_[2], mscDesc_[2];
};

#endif
