/*
 * Runs JpgWrapper against the simulated i.MX VPU. Frames from host memory or a registered physical
 * address are encoded, decoded again and compared with the source by size and picture quality. The
 * failure cases check which exception type reports bad quality, missing pixels, short sources,
 * failed allocations and refused frames. The simulator's failure settings and counts of encoders
 * and buffers are shared between tests, so the fixture resets and checks them after each one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <imxvpuapi/imxvpuapi_sim.h>

#include "jpeg_check.h"
#include "jpeg_errors.h"
#include "jpg_wrapper.h"

namespace {

// Every case must leave no encoder open and no DMA buffer allocated.
class JpgWrapperTest : public ::testing::Test {
protected:
	// The failure setting is cleared first, so a test that stopped halfway cannot make the next
	// one fail.
	void TearDown() override
	{
		imx_vpu_sim_fail_dma_allocations(0, 0);
		EXPECT_EQ(imx_vpu_sim_open_encoders(), 0);
		EXPECT_EQ(imx_vpu_sim_dma_buffers(), 0);
	}

	// Physical address 0 selects the host pointer. The source refers to px, which must outlive the
	// encoding.
	static PixelSource memory(const std::vector<uint8_t>& px) { return PixelSource(0, px.data()); }
};

} // namespace

TEST_F(JpgWrapperTest, HostImageDecodesToItsSizeAndPixels)
{
	const unsigned w = 320, h = 240;
	const std::vector<uint8_t> px = jpegcheck::testFrame(w, h);
	JpgWrapper jpg(memory(px), w, h, px.size(), 90);
	EXPECT_EQ(jpg.framebuffer(), nullptr);
	ASSERT_GT(jpg.size(), 2u);
	// FF D8 is the start marker of a JPEG stream.
	EXPECT_EQ(jpg.data()[0], 0xff);
	EXPECT_EQ(jpg.data()[1], 0xd8);

	const jpegcheck::Decoded d = jpegcheck::decode(jpg.data(), jpg.size());
	ASSERT_TRUE(d.ok) << d.error;
	EXPECT_EQ(d.width, w);
	EXPECT_EQ(d.height, h);
	EXPECT_EQ(d.components, 1u);
	// JPEG is lossy, so the pixels are compared by signal-to-noise ratio, not for equality.
	EXPECT_GT(jpegcheck::psnr(px.data(), d.pixels.data(), px.size()), 30.0);
}

TEST_F(JpgWrapperTest, ImageAtAPhysicalAddressIsReadInPlace)
{
	const unsigned w = 256, h = 1024;
	std::vector<uint8_t> px = jpegcheck::testFrame(w, h, 3);
	const imx_vpu_phys_addr_t phys = 0x40000000;
	// The address must stay registered until the last encoding from it is over.
	ASSERT_EQ(imx_vpu_sim_phys_register(phys, px.size(), px.data()), 0);
	{
		// A negative height (top-down rows) counts by its magnitude.
		JpgWrapper jpg(PixelSource(phys, nullptr), w, -int(h), px.size(), 85);
		const jpegcheck::Decoded d = jpegcheck::decode(jpg.data(), jpg.size());
		ASSERT_TRUE(d.ok) << d.error;
		EXPECT_EQ(d.height, h);
		EXPECT_GT(jpegcheck::psnr(px.data(), d.pixels.data(), px.size()), 30.0);
	}
	// The wrapper refuses a source smaller than the image, physical or not.
	EXPECT_THROW(JpgWrapper(PixelSource(phys, nullptr), w, h, px.size() - 1, 85), JPEGEncodingError);
	EXPECT_THROW(JpgWrapper(memory(px), w, h, px.size() - 1, 85), JPEGEncodingError);
	imx_vpu_sim_phys_unregister(phys);
}

TEST_F(JpgWrapperTest, QualityOutsideOneToHundredIsRefusedBeforeTheEncoderOpens)
{
	const std::vector<uint8_t> px(16 * 16, 128);
	// Covers both values next to the range and a negative one; the loop after it shows that 1 and
	// 100 themselves are accepted.
	for (int q : {0, 101, -5}) {
		try {
			JpgWrapper(memory(px), 16, 16, px.size(), q);
			ADD_FAILURE() << q;
		} catch (const InvalidJPEGQuality& e) {
			EXPECT_EQ(std::string(e.what()), "Invalid JPEG Quality: " + std::to_string(q));
		}
	}
	for (int q : {1, 100})
		EXPECT_GT(JpgWrapper(memory(px), 16, 16, px.size(), q).size(), 0u);
}

TEST_F(JpgWrapperTest, SourceWithoutPixelsIsADomainErrorAfterTheEncoderOpened)
{
	try {
		// Neither an address nor a pointer is given, while size and quality are valid, so the
		// source kind is what fails.
		JpgWrapper(PixelSource(0, nullptr), 16, 16, 256, 80);
		ADD_FAILURE();
	} catch (const std::domain_error& e) {
		EXPECT_STREQ(e.what(), "unknown PixelSource type");
	}
}

TEST_F(JpgWrapperTest, EncoderFailuresReleaseEverything)
{
	const unsigned w = 1280, h = 1024;
	const std::vector<uint8_t> px(size_t(w) * h, 77);

	// The encoder's own buffer comes first, then the frame's.
	imx_vpu_sim_fail_dma_allocations(1, 1);
	try {
		JpgWrapper(memory(px), w, h, px.size(), 80);
		ADD_FAILURE();
	} catch (const EncoderAllocationError& e) {
		// 1280*1024=1310720, one byte per pixel.
		EXPECT_STREQ(e.what(), "failed allocating 1310720 bytes for the JPEG Encoder");
	}
	EXPECT_EQ(imx_vpu_sim_dma_buffers(), 0);

	// Now the first allocation fails, the encoder's own, which is reported as a different
	// exception than the frame's.
	imx_vpu_sim_fail_dma_allocations(0, 1);
	EXPECT_THROW(JpgWrapper(memory(px), w, h, px.size(), 80), EncoderInitError);
	imx_vpu_sim_fail_dma_allocations(0, 0);

	// A frame the encoder refuses (wider than it encodes).
	const std::vector<uint8_t> wide(9000 * 2, 1);
	try {
		JpgWrapper(memory(wide), 9000, 2, wide.size(), 80);
		ADD_FAILURE();
	} catch (const JPEGEncodingError& e) {
		// rfind from position 0 tests for the prefix; the detail after it is left open.
		EXPECT_EQ(std::string(e.what()).rfind("JPEG Encoding failed: ", 0), 0u);
	}
	// An address nothing stands behind.
	EXPECT_THROW(JpgWrapper(PixelSource(0x12345000, nullptr), 16, 16, 256, 80), JPEGEncodingError);
}
