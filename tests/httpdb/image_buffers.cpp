#include "image_buffers.h"

#include <cstring>
#include <fcntl.h>

#include "jpeg_check.h"

extern "C" {
#include "fpga_data.h"
#include "imxvpuapi/imxvpuapi_sim.h"
#include "ips_lib_testing.h"
}

namespace httpdbtest {

ImageBuffers::ImageBuffers()
	: mem_(static_cast<size_t>(kBufs) * kBufSize), c2f_(4096), msc_(2 * 16384),
	  desc_(2 * kBufs), otherDesc_(6)
{
	for (unsigned i = 0; i < kBufs; i++) {
		images_.push_back(jpegcheck::testFrame(kW, kH, i + 1));
		// Needs images_[i] in place, as fill copies the pixels from it.
		fill(i, static_cast<int32_t>(1000 + i));
		desc_[2 * i] = kBusBase + i * kBusStep;
		// With kBufSize = 1318912 (0x142000) the word is 0x14200001: size from bit 8 up, owner in
		// bit 0.
		desc_[2 * i + 1] = 1u | (kBufSize << 8);	// owned by the CPU
		imx_vpu_sim_phys_register(desc_[2 * i], kBufSize, buffer(i));
	}
}

ImageBuffers::~ImageBuffers()
{
	for (unsigned i = 0; i < kBufs; i++)
		imx_vpu_sim_phys_unregister(desc_[2 * i]);
}

// Leaves desc_ alone, so a refill does not change who owns the buffer.
void ImageBuffers::fill(unsigned i, int32_t netTime)
{
	uint8_t *b = buffer(i);
	auto *idh = reinterpret_cast<IdHeader *>(b);

	std::memset(b, 0, kBufSize);
	std::memset(idh->reserved, 0x5A, sizeof(idh->reserved));
	IdHeader_init(idh);
	DataId_write(idh, DATA_ID_BMP_SPACE, kPosBmp, kLenBmp);
	DataId_write(idh, DATA_ID_NETTIME, kPosNet, kLenNet);
	DataId_write(idh, DATA_ID_CYCLIC, kPosCyc, kLenCyc);
	DataId_write(idh, DATA_ID_STATISTICS, kPosStat, kLenStat);
	DataId_write(idh, DATA_ID_IMAGE, kPosImg, kLenImg);
	// what the bitmap header leaves alone must stay as it is
	std::memset(b + kPosBmp, 0xA5, kLenBmp);
	std::memcpy(b + kPosNet, &netTime, sizeof(netTime));
	for (uint32_t k = 0; k < kLenCyc; k++)
		b[kPosCyc + k] = static_cast<uint8_t>(k * 7 + i);
	for (uint32_t k = 0; k < kLenStat; k++)
		b[kPosStat + k] = static_cast<uint8_t>(k * 3 + i);
	std::memcpy(b + kPosImg, images_[i].data(), kLenImg);
}

int ImageBuffers::setUpLibrary(mqd_t mbrRx, mqd_t mbrTx)
{
	IpsLibTestSetup setup{};

	setup.img[0] = { kBufs, kBufSize, mem_.data(), desc_.data() };
	// The other three channels have one buffer each and take two words of otherDesc_ apiece.
	setup.img[1] = { 1, 4096, c2f_.data(), otherDesc_.data() };
	setup.msc[0] = { 1, 16384, msc_.data(), otherDesc_.data() + 2 };
	setup.msc[1] = { 1, 16384, msc_.data() + 16384, otherDesc_.data() + 4 };
	setup.mbrRxMq = mbrRx;
	setup.mbrTxMq = mbrTx;
	return ipsLibTestSetupChannels(&setup);
}

mqd_t openBrokerQueue(const char *name)
{
	mq_attr attr{};
	// These limits apply only when the queue is created; one that exists keeps its own.
	attr.mq_maxmsg = 256;
	attr.mq_msgsize = 128;
	return mq_open(name, O_RDWR | O_CREAT, 0666, &attr);
}

}  // namespace httpdbtest
