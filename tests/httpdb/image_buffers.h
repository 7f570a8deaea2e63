// The IMG F2C image buffers of a camera over plain memory, laid out as the
// FPGA lays them out, with their descriptor table and bus addresses known
// to the VPU stand-in; and the library state over them. Shared by the
// image server's tests and its benchmark.
#ifndef TESTS_HTTPDB_IMAGE_BUFFERS_H
#define TESTS_HTTPDB_IMAGE_BUFFERS_H

#include <cstdint>
#include <mqueue.h>
#include <vector>

namespace httpdbtest {

constexpr unsigned kW = 1280, kH = 1024;
constexpr unsigned kBufs = 4;
// sections from the buffer start, as the FPGA writes them
constexpr uint32_t kPosBmp = 512, kLenBmp = 2048;
constexpr uint32_t kPosNet = 2560, kLenNet = 4;
constexpr uint32_t kPosCyc = 2564, kLenCyc = 1792;
constexpr uint32_t kPosStat = 4356, kLenStat = 1024;
constexpr uint32_t kPosImg = 5380, kLenImg = kW * kH;
constexpr uint32_t kBufSize = (kPosImg + kLenImg + 4095) / 4096 * 4096;
constexpr uint32_t kBusBase = 0x08000000u, kBusStep = 0x00200000u;

class ImageBuffers {
public:
	ImageBuffers();		// every buffer filled, owned by the CPU
	~ImageBuffers();
	ImageBuffers(const ImageBuffers &) = delete;
	ImageBuffers &operator=(const ImageBuffers &) = delete;

	// Directory, sections and image i (net time as given) into buffer i.
	void fill(unsigned i, int32_t netTime);
	uint8_t *buffer(unsigned i) { return mem_.data() + static_cast<size_t>(i) * kBufSize; }
	const std::vector<uint8_t> &image(unsigned i) const { return images_[i]; }
	uint32_t descWord1(unsigned i) const { return desc_[2 * i + 1]; }
	// Buffer i back with the FPGA (owner bit clear), its contents kept.
	void giveBack(unsigned i) { desc_[2 * i + 1] &= ~1u; }

	// Puts the library into its started state over these buffers, with the
	// given queues standing for the broker's; 0 on success.
	int setUpLibrary(mqd_t mbrRx, mqd_t mbrTx);

private:
	std::vector<uint8_t> mem_, c2f_, msc_;
	std::vector<uint32_t> desc_, otherDesc_;
	std::vector<std::vector<uint8_t>> images_;
};

// Creates (or opens) one of the broker's queues for reading and writing.
mqd_t openBrokerQueue(const char *name);

}  // namespace httpdbtest

#endif
