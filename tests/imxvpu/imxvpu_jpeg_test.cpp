// The VPU JPEG encoder stand-in: encodes grey frames for real, checks its
// parameters before any work, reads frames only by known physical
// addresses, asks for output once and balances every resource it takes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imxvpuapi/imxvpuapi_jpeg.h"
#include "imxvpuapi/imxvpuapi_sim.h"
#include "jpeg_check.h"

namespace {

// One byte per pixel makes the frame 1280 * 1024 = 1310720 bytes.
constexpr unsigned kW = 1280, kH = 1024;
// The registered range runs from 0x10000000 to 0x1013FFFF. The tests use 0x00001000 and 0x20000000
// as unknown addresses, so the range must not grow over them.
constexpr imx_vpu_phys_addr_t kFramePhys = 0x10000000u;

// Output callbacks that record every call.
struct Output {
	std::vector<uint8_t> bytes;
	int acquires = 0, finishes = 0;
	size_t askedSize = 0;
	// Makes acquire() return null; the call is still counted, so a test can tell a refusal from a
	// call that was not made.
	bool refuse = false;
};

// Gives the encoder memory owned by Output::bytes and uses the Output itself as the handle, so
// finish() and the tests can check that the same handle comes back.
void *acquire(void *ctx, size_t size, void **handle)
{
	auto *o = static_cast<Output *>(ctx);
	o->acquires++;
	o->askedSize = size;
	if (o->refuse)
		return nullptr;
	// Replaces what the previous encoding wrote. A test that encodes twice must decode the first
	// result before it encodes again.
	o->bytes.assign(size, 0);
	*handle = o;
	return o->bytes.data();
}

void finish(void *ctx, void *handle)
{
	auto *o = static_cast<Output *>(ctx);
	// The handle must come back unchanged; a mismatch is reported but the call is still counted.
	EXPECT_EQ(handle, o);
	o->finishes++;
}

// A frame in plain memory, reachable by the physical address kFramePhys.
class JpegEncoder : public ::testing::Test {
protected:
	void SetUp() override
	{
		frame = jpegcheck::testFrame(kW, kH);
		// The registration holds the address of the vector's storage, so tests may overwrite the
		// frame's bytes but must not resize it.
		ASSERT_EQ(imx_vpu_sim_phys_register(kFramePhys, frame.size(), frame.data()), 0);
		imx_vpu_init_wrapped_dma_buffer(&wrapped);
		wrapped.physical_address = kFramePhys;
		wrapped.size = frame.size();
		fb = {};
		fb.y_stride = kW;
		fb.dma_buffer = &wrapped.parent;
		// Both chroma offsets point just past the luma plane, at 1310720. The grey format has no
		// chroma planes.
		fb.cb_offset = fb.cr_offset = static_cast<size_t>(kW) * kH;
		params = {};
		params.frame_width = kW;
		params.frame_height = kH;
		params.quality_factor = 85;
		params.color_format = IMX_VPU_COLOR_FORMAT_YUV400;
		params.acquire_output_buffer = acquire;
		params.finish_output_buffer = finish;
		params.output_buffer_context = &out;
		// The baselines are taken before the encoder is opened, so TearDown() expects its
		// resources to be gone again and does not depend on what was open earlier.
		encoders = imx_vpu_sim_open_encoders();
		buffers = imx_vpu_sim_dma_buffers();
		ASSERT_EQ(imx_vpu_jpeg_enc_open(&enc, imx_vpu_enc_get_default_allocator()),
			  IMX_VPU_ENC_RETURN_CODE_OK);
		ASSERT_NE(enc, nullptr);
	}
	void TearDown() override
	{
		// Cancels a failure that a test armed but did not use up; otherwise it would hit an
		// allocation of a later test.
		imx_vpu_sim_fail_dma_allocations(0, 0);
		// GoogleTest calls TearDown() even when an assertion in SetUp() failed, and then there may
		// be no encoder to close.
		if (enc) {
			EXPECT_EQ(imx_vpu_jpeg_enc_close(enc), IMX_VPU_ENC_RETURN_CODE_OK);
		}
		imx_vpu_sim_phys_unregister(kFramePhys);
		// Compared only after the close, since an open encoder still counts. This makes each
		// fixture test a leak check as well.
		EXPECT_EQ(imx_vpu_sim_open_encoders(), encoders);
		EXPECT_EQ(imx_vpu_sim_dma_buffers(), buffers);
	}
	// Clears handle and size first, so values left by an earlier encoding cannot pass for results
	// of this one.
	ImxVpuEncReturnCodes encode()
	{
		handle = nullptr;
		size = 0;
		return imx_vpu_jpeg_enc_encode(enc, &fb, &params, &handle, &size);
	}

	std::vector<uint8_t> frame;
	ImxVpuWrappedDMABuffer wrapped;
	ImxVpuFramebuffer fb;
	ImxVpuJPEGEncParams params;
	Output out;
	ImxVpuJPEGEncoder *enc = nullptr;
	void *handle = nullptr;
	size_t size = 0;
	int encoders = 0, buffers = 0;
};

TEST_F(JpegEncoder, EncodesWrappedFrameOnceIntoExactOutputThatDecodesClose)
{
	ASSERT_EQ(encode(), IMX_VPU_ENC_RETURN_CODE_OK);
	EXPECT_EQ(out.acquires, 1);
	EXPECT_EQ(out.finishes, 1);
	EXPECT_EQ(handle, &out);
	// The size reported at the end must be the size asked for in acquire(): the output is
	// requested once its exact length is known.
	EXPECT_EQ(size, out.askedSize);
	ASSERT_EQ(out.bytes.size(), size);
	// Keeps the first two and last two bytes apart and the index size - 2 from wrapping below
	// zero.
	ASSERT_GT(size, 4u);
	// A JPEG stream starts with the marker FF D8 and ends with FF D9, so these four bytes show
	// that nothing is missing or appended at either end.
	EXPECT_EQ(out.bytes[0], 0xFF);
	EXPECT_EQ(out.bytes[1], 0xD8);
	EXPECT_EQ(out.bytes[size - 2], 0xFF);
	EXPECT_EQ(out.bytes[size - 1], 0xD9);

	auto d = jpegcheck::decode(out.bytes.data(), size);
	ASSERT_TRUE(d.ok) << d.error;
	EXPECT_EQ(d.width, kW);
	EXPECT_EQ(d.height, kH);
	EXPECT_EQ(d.components, 1u);
	// One component at the same width and height gives as many decoded bytes as frame.size(), so
	// both buffers can be compared over that length.
	EXPECT_GT(jpegcheck::psnr(frame.data(), d.pixels.data(), frame.size()), 35.0);
}

TEST_F(JpegEncoder, QualityOutsideOneToHundredRefusedBeforeAnyWork)
{
	// the frame address is unknown: only a check made first can answer
	// INVALID_PARAMS rather than a frame error
	wrapped.physical_address = 0x00001000u;
	// 0 and 101 are the nearest values outside the accepted range 1 to 100.
	for (unsigned q : {0u, 101u, 1000u}) {
		params.quality_factor = q;
		EXPECT_EQ(encode(), IMX_VPU_ENC_RETURN_CODE_INVALID_PARAMS) << q;
	}
	EXPECT_EQ(out.acquires, 0);
	EXPECT_EQ(size, 0u);
}

TEST_F(JpegEncoder, QualityBoundsAcceptedAndHigherQualityIsCloser)
{
	params.quality_factor = 1;
	ASSERT_EQ(encode(), IMX_VPU_ENC_RETURN_CODE_OK);
	// Decoded at once, because the second encoding overwrites out.bytes; size is saved for the
	// same reason.
	auto low = jpegcheck::decode(out.bytes.data(), size);
	size_t lowSize = size;
	params.quality_factor = 100;
	ASSERT_EQ(encode(), IMX_VPU_ENC_RETURN_CODE_OK);
	auto high = jpegcheck::decode(out.bytes.data(), size);
	ASSERT_TRUE(low.ok && high.ok);
	EXPECT_LT(lowSize, size);
	EXPECT_LT(jpegcheck::psnr(frame.data(), low.pixels.data(), frame.size()),
		  jpegcheck::psnr(frame.data(), high.pixels.data(), frame.size()));
}

TEST_F(JpegEncoder, InvalidFramesAndParametersFailWithTheirCodes)
{
	// Each row breaks one thing in a valid setup and names the code expected for it. The size row
	// leaves 1310719 bytes for a frame of 1310720, and the offset row moves the frame's end 16
	// bytes past the buffer. The lambdas capture nothing, which lets them convert to plain
	// function pointers.
	struct Case {
		const char *what;
		void (*apply)(ImxVpuFramebuffer &, ImxVpuJPEGEncParams &,
			      ImxVpuWrappedDMABuffer &);
		ImxVpuEncReturnCodes rc;
	} cases[] = {
		{"unknown physical address",
		 [](auto &, auto &, auto &w) { w.physical_address = 0x20000000u; },
		 IMX_VPU_ENC_RETURN_CODE_INVALID_FRAMEBUFFER},
		{"frame beyond the buffer",
		 [](auto &, auto &, auto &w) { w.size -= 1; },
		 IMX_VPU_ENC_RETURN_CODE_INVALID_FRAMEBUFFER},
		{"offset beyond the buffer",
		 [](auto &f, auto &, auto &) { f.y_offset = 16; },
		 IMX_VPU_ENC_RETURN_CODE_INVALID_FRAMEBUFFER},
		{"no DMA buffer",
		 [](auto &f, auto &, auto &) { f.dma_buffer = nullptr; },
		 IMX_VPU_ENC_RETURN_CODE_INVALID_FRAMEBUFFER},
		{"stride below width",
		 [](auto &f, auto &, auto &) { f.y_stride = kW - 1; },
		 IMX_VPU_ENC_RETURN_CODE_INVALID_STRIDE},
		{"colour frame",
		 [](auto &, auto &p, auto &) { p.color_format = IMX_VPU_COLOR_FORMAT_YUV420; },
		 IMX_VPU_ENC_RETURN_CODE_INVALID_PARAMS},
		{"zero width",
		 [](auto &, auto &p, auto &) { p.frame_width = 0; },
		 IMX_VPU_ENC_RETURN_CODE_INVALID_PARAMS},
		{"no acquire callback",
		 [](auto &, auto &p, auto &) { p.acquire_output_buffer = nullptr; },
		 IMX_VPU_ENC_RETURN_CODE_INVALID_PARAMS},
	};
	for (const auto &c : cases) {
		// Saved and restored around each case, so that a fault does not carry over into the next
		// row. The restore assigns in place, so fb.dma_buffer still points at the member wrapped.
		auto savedFb = fb;
		auto savedParams = params;
		auto savedWrapped = wrapped;
		c.apply(fb, params, wrapped);
		EXPECT_EQ(encode(), c.rc) << c.what;
		EXPECT_EQ(handle, nullptr) << c.what;
		fb = savedFb;
		params = savedParams;
		wrapped = savedWrapped;
	}
	EXPECT_EQ(out.acquires, 0);
	// A null encoder is refused by its own code although the frame and parameters are valid again
	// by now.
	EXPECT_EQ(imx_vpu_jpeg_enc_encode(nullptr, &fb, &params, &handle, &size),
		  IMX_VPU_ENC_RETURN_CODE_INVALID_HANDLE);
	// the encoder still works after every refusal
	EXPECT_EQ(encode(), IMX_VPU_ENC_RETURN_CODE_OK);
}

TEST_F(JpegEncoder, RefusedOutputFailsTheEncodingAndEncoderRecovers)
{
	// The callback is reached but returns null, so there is no buffer to finish: one acquire, no
	// finish.
	out.refuse = true;
	EXPECT_EQ(encode(), IMX_VPU_ENC_RETURN_CODE_ERROR);
	EXPECT_EQ(out.acquires, 1);
	EXPECT_EQ(out.finishes, 0);
	out.refuse = false;
	EXPECT_EQ(encode(), IMX_VPU_ENC_RETURN_CODE_OK);
}

TEST_F(JpegEncoder, StrideAndOffsetSelectTheRowsOfAWiderBuffer)
{
	// a 200x100 window at (40, 10) of the 1280-wide frame
	fb.y_offset = 10u * kW + 40u;
	// The stride stays 1280, so row y of the window starts at 12840 + 1280 * y. The last row ends
	// at 12840 + 99 * 1280 + 200 = 139760, well inside the frame.
	params.frame_width = 200;
	params.frame_height = 100;
	ASSERT_EQ(encode(), IMX_VPU_ENC_RETURN_CODE_OK);
	auto d = jpegcheck::decode(out.bytes.data(), size);
	ASSERT_TRUE(d.ok);
	ASSERT_EQ(d.width, 200u);
	ASSERT_EQ(d.height, 100u);
	// The expected pixels are cut out by hand: columns 40 to 239 of rows 10 to 109. An encoder
	// that ignored the offset or took the width as stride would miss the PSNR limit.
	std::vector<uint8_t> window;
	for (unsigned y = 0; y < 100; y++)
		window.insert(window.end(), frame.begin() + (10 + y) * kW + 40,
			      frame.begin() + (10 + y) * kW + 240);
	EXPECT_GT(jpegcheck::psnr(window.data(), d.pixels.data(), window.size()), 35.0);
}

TEST_F(JpegEncoder, AllocatedBufferIsFoundByItsPhysicalAddress)
{
	ImxVpuDMABuffer *b = imx_vpu_dma_buffer_allocate(
		imx_vpu_enc_get_default_allocator(), frame.size(), 1, 0);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(imx_vpu_dma_buffer_get_size(b), frame.size());
	EXPECT_EQ(imx_vpu_dma_buffer_get_fd(b), -1);
	uint8_t *m = imx_vpu_dma_buffer_map(b, IMX_VPU_DMA_BUFFER_MAPPING_FLAG_WRITE);
	ASSERT_NE(m, nullptr);
	std::memcpy(m, frame.data(), frame.size());
	imx_vpu_dma_buffer_unmap(b);
	// Kept in a variable because it is needed after the buffer has been deallocated.
	imx_vpu_phys_addr_t phys = imx_vpu_dma_buffer_get_physical_address(b);
	EXPECT_GE(phys, IMX_VPU_SIM_DMA_PHYS_BASE);
	// The physical address must lead to the same memory as the mapping, or the encoder would not
	// see the bytes just copied.
	EXPECT_EQ(imx_vpu_sim_phys_to_virt(phys, frame.size()), m);

	// From here the encoder reads the allocated buffer; frame serves only as the reference for the
	// comparison.
	fb.dma_buffer = b;
	ASSERT_EQ(encode(), IMX_VPU_ENC_RETURN_CODE_OK);
	auto d = jpegcheck::decode(out.bytes.data(), size);
	ASSERT_TRUE(d.ok);
	EXPECT_GT(jpegcheck::psnr(frame.data(), d.pixels.data(), frame.size()), 35.0);

	// Must happen before TearDown(), which compares the number of DMA buffers. The address must
	// stop resolving as soon as the buffer is gone.
	imx_vpu_dma_buffer_deallocate(b);
	EXPECT_EQ(imx_vpu_sim_phys_to_virt(phys, 1), nullptr);
}

TEST_F(JpegEncoder, FailedBitstreamGrowthFailsEncodingWithoutLeaks)
{
	// noise at quality 100 outgrows the first bitstream buffer
	for (size_t i = 0; i < frame.size(); i++)
		frame[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
	params.quality_factor = 100;
	// Fails just the next allocation: the second encode() below grows the buffer without the
	// failure being cancelled.
	imx_vpu_sim_fail_dma_allocations(0, 1);
	testing::internal::CaptureStderr();
	EXPECT_EQ(encode(), IMX_VPU_ENC_RETURN_CODE_ERROR);
	std::string err = testing::internal::GetCapturedStderr();
	// 524288 is twice the 262144 bytes that the failed open below asks for, so the message shows
	// that it was the growth that failed.
	EXPECT_NE(err.find("imxvpu: cannot allocate DMA buffer of 524288 bytes"),
		  std::string::npos) << err;
	EXPECT_EQ(out.acquires, 0);
	// the next encoding grows the buffer and succeeds
	ASSERT_EQ(encode(), IMX_VPU_ENC_RETURN_CODE_OK);
	// More than 262144 bytes of output prove that the stream did not fit the first buffer, so the
	// growth was really exercised.
	EXPECT_GT(size, 256u * 1024u);
}

// Does without the fixture, whose SetUp() needs an open that succeeds.
TEST(JpegEncoderOpen, AllocationFailureFailsOpenWithMessageAndNoHandle)
{
	int encoders = imx_vpu_sim_open_encoders();
	int buffers = imx_vpu_sim_dma_buffers();
	// Starts as a non-null dummy, so the null check below shows that the failed open wrote the
	// pointer. It is not dereferenced.
	ImxVpuJPEGEncoder *enc = reinterpret_cast<ImxVpuJPEGEncoder *>(1);

	imx_vpu_sim_fail_dma_allocations(0, 1);
	testing::internal::CaptureStderr();
	ImxVpuEncReturnCodes rc = imx_vpu_jpeg_enc_open(&enc, nullptr);
	std::string err = testing::internal::GetCapturedStderr();
	// Cancelled before the checks, so that nothing stays armed for later tests.
	imx_vpu_sim_fail_dma_allocations(0, 0);

	EXPECT_EQ(rc, IMX_VPU_ENC_RETURN_CODE_ERROR);
	EXPECT_STREQ(imx_vpu_enc_error_string(rc), "unspecified error");
	EXPECT_EQ(enc, nullptr);
	EXPECT_NE(err.find("imxvpu: cannot allocate DMA buffer of 262144 bytes"),
		  std::string::npos) << err;
	EXPECT_EQ(imx_vpu_sim_open_encoders(), encoders);
	EXPECT_EQ(imx_vpu_sim_dma_buffers(), buffers);
	EXPECT_EQ(imx_vpu_jpeg_enc_close(nullptr), IMX_VPU_ENC_RETURN_CODE_INVALID_HANDLE);
}

TEST(JpegEncoderOpen, EveryReturnCodeHasItsOwnText)
{
	std::vector<std::string> seen;
	// Walks the codes as consecutive integers; a gap in the enumeration would yield "<unknown>"
	// and fail here.
	for (int c = IMX_VPU_ENC_RETURN_CODE_OK; c <= IMX_VPU_ENC_RETURN_CODE_TIMEOUT; c++) {
		std::string t = imx_vpu_enc_error_string(static_cast<ImxVpuEncReturnCodes>(c));
		EXPECT_NE(t, "<unknown>") << c;
		for (const auto &s : seen)
			EXPECT_NE(s, t);
		seen.push_back(t);
	}
	EXPECT_STREQ(imx_vpu_enc_error_string(static_cast<ImxVpuEncReturnCodes>(99)),
		     "<unknown>");
}

// Physical ranges: no overlap, and a resolver of the simulator behind them.
void *resolveAt(void *ctx, imx_vpu_phys_addr_t phys, size_t len)
{
	auto *mem = static_cast<std::vector<uint8_t> *>(ctx);
	// The lower bound is tested first because the unsigned subtraction would wrap below
	// 0x30000000. For 0x30000010, 16 bytes end at offset 32 and fit in 4096; 4096 bytes end at
	// 4112 and do not.
	if (phys < 0x30000000u || phys - 0x30000000u + len > mem->size())
		return nullptr;
	return mem->data() + (phys - 0x30000000u);
}

TEST(PhysSpace, RangesDoNotOverlapAndResolverAnswersTheRest)
{
	std::vector<uint8_t> a(8192), sim(4096);
	ASSERT_EQ(imx_vpu_sim_phys_register(0x40000000u, a.size(), a.data()), 0);
	// 0x40001000 lies 4096 bytes into the registered 8192, so even a range wholly inside another
	// one is refused.
	EXPECT_EQ(imx_vpu_sim_phys_register(0x40001000u, 16, a.data()), -1);
	// 32 bytes from 0xFFFFFFF0 would run 16 bytes past the end of the 32-bit address space.
	EXPECT_EQ(imx_vpu_sim_phys_register(0xFFFFFFF0u, 32, a.data()), -1);
	// From offset 4096 exactly 4096 bytes are left: that length resolves, one byte more does not.
	EXPECT_EQ(imx_vpu_sim_phys_to_virt(0x40001000u, 4096), a.data() + 4096);
	EXPECT_EQ(imx_vpu_sim_phys_to_virt(0x40001000u, 4097), nullptr);

	EXPECT_EQ(imx_vpu_sim_phys_to_virt(0x30000010u, 16), nullptr);
	imx_vpu_sim_set_phys_resolver(resolveAt, &sim);
	EXPECT_EQ(imx_vpu_sim_phys_to_virt(0x30000010u, 16), sim.data() + 16);
	EXPECT_EQ(imx_vpu_sim_phys_to_virt(0x30000010u, 4096), nullptr);
	// Removed before the local vector sim goes away, since the resolver would otherwise keep a
	// dangling context.
	imx_vpu_sim_set_phys_resolver(nullptr, nullptr);

	EXPECT_EQ(imx_vpu_sim_phys_unregister(0x40000000u), 0);
	EXPECT_EQ(imx_vpu_sim_phys_unregister(0x40000000u), -1);
	EXPECT_EQ(imx_vpu_sim_phys_to_virt(0x40000000u, 1), nullptr);
}

}  // namespace
