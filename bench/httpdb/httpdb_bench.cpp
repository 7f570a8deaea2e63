// Figures of the HTTP image server: JPEG encoding of a 1280x1024 grey image
// through the VPU stand-in against libjpeg-turbo called directly (same
// settings; the ratio should be close to 1), and /bmp and /jpg requests per
// second from a local client against the running module over test memory.
// Re-runs itself in private network and IPC namespaces (port 8080 of its
// own loopback, queues of its own).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

#include "bench_stats.h"
#include "http_client.h"
#include "image_buffers.h"
#include "jpeg_check.h"

extern "C" {
#include "http_server.h"
#include "imxvpuapi/imxvpuapi_jpeg.h"
#include "imxvpuapi/imxvpuapi_sim.h"
#include "module.h"
}

using Clock = std::chrono::steady_clock;
using namespace httpdbtest;

namespace {

constexpr unsigned kQuality = 85;
constexpr int kEncodeRuns = 60, kBmpRuns = 300, kJpgRuns = 100;

struct Figures {
	double median, p99;
};

// Works on a copy, so the caller's samples keep their order; there must be at least one. With 60
// runs the median is element 30 and the p99 element 59, which is the slowest run.
Figures summarise(std::vector<double> ms)
{
	std::sort(ms.begin(), ms.end());
	size_t p99 = std::min(ms.size() - 1, static_cast<size_t>(ms.size() * 0.99));
	return { ms[ms.size() / 2], ms[p99] };
}

// Milliseconds for each of n calls, in call order. What run returns is ignored, so callers record
// failures through their captures.
template <typename F> std::vector<double> timeRuns(int n, F &&run)
{
	std::vector<double> ms;
	for (int i = 0; i < n; i++) {
		auto t0 = Clock::now();
		run();
		ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
	}
	return ms;
}

// libjpeg-turbo as the stand-in drives it: grey, quality, memory output.
size_t encodeDirect(const std::vector<uint8_t> &px, std::vector<uint8_t> &out)
{
	jpeg_compress_struct c;
	jpeg_error_mgr err;
	// A null buffer of length 0 makes jpeg_mem_dest allocate and grow the output itself; it then
	// belongs to this function, which frees it below.
	unsigned char *mem = nullptr;
	unsigned long len = 0;

	// The error handler has to be in place before jpeg_create_compress, which may already report
	// through it. The standard one ends the process on a fatal error.
	c.err = jpeg_std_error(&err);
	jpeg_create_compress(&c);
	jpeg_mem_dest(&c, &mem, &len);
	c.image_width = kW;
	c.image_height = kH;
	c.input_components = 1;
	c.in_color_space = JCS_GRAYSCALE;
	// The defaults depend on in_color_space, so that is set first; they also load the default
	// quantisation tables, so the quality has to follow.
	jpeg_set_defaults(&c);
	jpeg_set_quality(&c, kQuality, TRUE);
	jpeg_start_compress(&c, TRUE);
	while (c.next_scanline < c.image_height) {
		// Rows are packed without padding. The cast is needed only because the library's row type
		// is not const; the compressor just reads.
		JSAMPROW row = const_cast<uint8_t *>(px.data()) +
			       static_cast<size_t>(c.next_scanline) * kW;
		jpeg_write_scanlines(&c, &row, 1);
	}
	jpeg_finish_compress(&c);
	jpeg_destroy_compress(&c);
	// mem and len are final only after jpeg_finish_compress. Destroying the compressor does not
	// free this buffer, so it can still be copied here.
	out.assign(mem, mem + len);
	free(mem);
	return len;
}

// Output callback of the encoder: ctx is the vector set as output_buffer_context. It is resized to
// the size asked for and its storage handed out, a pointer that holds only until the next resize.
void *acquire(void *ctx, size_t size, void **handle)
{
	auto *out = static_cast<std::vector<uint8_t> *>(ctx);
	out->resize(size);
	*handle = out;
	return out->data();
}

int benchEncoder()
{
	std::vector<uint8_t> px = jpegcheck::testFrame(kW, kH), out;
	ImxVpuJPEGEncoder *enc = nullptr;
	ImxVpuWrappedDMABuffer wrapped;
	ImxVpuFramebuffer fb{};
	ImxVpuJPEGEncParams p{};
	void *handle;
	size_t size = 0;

	// Makes px reachable under a made-up physical address, which the wrapped buffer below must
	// repeat. px must not be reallocated until it is unregistered.
	if (imx_vpu_sim_phys_register(0x10000000u, px.size(), px.data()) ||
	    imx_vpu_jpeg_enc_open(&enc, nullptr) != IMX_VPU_ENC_RETURN_CODE_OK)
		return 1;
	imx_vpu_init_wrapped_dma_buffer(&wrapped);
	wrapped.physical_address = 0x10000000u;
	wrapped.size = px.size();
	fb.y_stride = kW;
	// fb only points at wrapped, so both have to live through all the encodes.
	fb.dma_buffer = &wrapped.parent;
	p.frame_width = kW;
	p.frame_height = kH;
	p.quality_factor = kQuality;
	// Luma only, to match JCS_GRAYSCALE in encodeDirect.
	p.color_format = IMX_VPU_COLOR_FORMAT_YUV400;
	p.acquire_output_buffer = acquire;
	p.output_buffer_context = &out;

	// alternating runs: both see the same machine load
	int failed = 0;
	std::vector<double> standIn, plain;
	std::vector<uint8_t> direct;
	for (int i = 0; i < kEncodeRuns; i++) {
		auto a = timeRuns(1, [&] {
			// Failures are gathered over all runs and looked at only after the encoder is closed
			// and the memory unregistered, so a failed run skips no cleanup.
			failed |= imx_vpu_jpeg_enc_encode(enc, &fb, &p, &handle, &size) != 0;
		});
		auto b = timeRuns(1, [&] { encodeDirect(px, direct); });
		standIn.push_back(a[0]);
		plain.push_back(b[0]);
	}
	size_t standInSize = size;
	imx_vpu_jpeg_enc_close(enc);
	imx_vpu_sim_phys_unregister(0x10000000u);
	if (failed)
		return 1;

	Figures a = summarise(standIn), b = summarise(plain);
	std::printf("JPEG encode %ux%u grey, quality %u, %d runs each\n", kW, kH, kQuality,
		    kEncodeRuns);
	std::printf("  VPU stand-in     median %7.3f ms  p99 %7.3f ms  %zu bytes\n",
		    a.median, a.p99, standInSize);
	std::printf("  libjpeg direct   median %7.3f ms  p99 %7.3f ms  %zu bytes\n",
		    b.median, b.p99, direct.size());
	std::printf("  ratio (stand-in / direct, medians) %.3f\n", a.median / b.median);
	bench::line("jpeg_encode_stand_in_median", a.median, "ms", "jpeg_encode_libjpeg_median",
		    b.median);
	std::fflush(stdout);
	return 0;
}

// libInit is handed to moduleInit as a function without arguments, so it gets the buffers and
// queues through these globals; they must be set before moduleInit is called.
ImageBuffers *g_bufs;
mqd_t g_rx, g_tx;

int libInit()
{
	return g_bufs->setUpLibrary(g_rx, g_tx);
}

void send(mqd_t q, IpsMsg &m, size_t len)
{
	mq_send(q, reinterpret_cast<const char *>(&m), len, m.hdr.prior);
}

int benchRequests()
{
	// Static, so that the thread's lambda below can use it without a capture.
	static HttpdbModuleData d;
	ImageBuffers bufs;
	g_bufs = &bufs;
	g_rx = openBrokerQueue(IPS_MQ_NAME_RX_MBR);
	g_tx = openBrokerQueue(IPS_MQ_NAME_TX_MBR);
	if (g_rx == (mqd_t)-1 || g_tx == (mqd_t)-1 || moduleInit(&d, 0, libInit)) {
		std::fprintf(stderr, "cannot start the module\n");
		return 1;
	}
	std::thread loop([] { httpRunLoop(&d); });

	mqd_t q = mq_open(IPS_MQ_NAME_RX_HTTPDB, O_WRONLY);
	IpsMsg m{};
	m.hdr.eType = IPS_EVENT_TYPE_IMG_ACQCONFIG;
	m.hdr.prior = 1;
	m.hdr.txMid = IPS_MID_IPM;
	m.acqConfig.config[0] = 100;
	// Width and height go in low byte first: 1280 is 0x500, sent as 0x00 and 0x05.
	m.acqConfig.config[4] = kW & 0xFF;
	m.acqConfig.config[5] = kW >> 8;
	m.acqConfig.config[6] = kH & 0xFF;
	m.acqConfig.config[7] = kH >> 8;
	send(q, m, IPS_MSG_LEN_ACQ_CONFIG);
	// Nothing here reports that the configuration was taken. Without the wait the image message,
	// sent at priority 2 against 1, could overtake it, since a POSIX queue delivers the higher
	// priority first.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	m = IpsMsg{};
	m.hdr.eType = IPS_EVENT_TYPE_IMG_DBENTER;
	m.hdr.prior = 2;
	m.hdr.txMid = IPS_MID_IPM;
	m.img.imgIdx = 0;
	send(q, m, IPS_MSG_LEN_IMG);
	// Gives the module's thread time to take the image in before the first request.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));

	int failed = 0;
	size_t bmpBytes = 0, jpgBytes = 0;
	auto t0 = Clock::now();
	auto bmp = timeRuns(kBmpRuns, [&] {
		HttpReply r = httpGet("/bmp", "GET", HTTPDB_PORT, false);
		// A failed request is counted but still timed, so the figures mean little unless the
		// failed count printed with them is 0.
		failed += r.status != 200;
		bmpBytes = r.bodyBytes;
	});
	// Requests run one after another, so the rate is the run count over this whole span: 300
	// requests in 2 s would be 150 per second.
	double bmpSecs = std::chrono::duration<double>(Clock::now() - t0).count();
	t0 = Clock::now();
	auto jpg = timeRuns(kJpgRuns, [&] {
		HttpReply r = httpGet("/jpg", "GET", HTTPDB_PORT, false);
		failed += r.status != 200;
		jpgBytes = r.bodyBytes;
	});
	double jpgSecs = std::chrono::duration<double>(Clock::now() - t0).count();

	// Asks the run loop to end. The thread is joined before moduleExit because it works on d until
	// it returns.
	m = IpsMsg{};
	m.hdr.eType = IPS_EVENT_TYPE_PROCESS_EXIT;
	m.hdr.prior = 3;
	send(q, m, IPS_MSG_HDR_LEN);
	mq_close(q);
	loop.join();
	moduleExit(&d);

	Figures b = summarise(bmp), j = summarise(jpg);
	std::printf("HTTP requests from a local client (new connection each, %d failed)\n",
		    failed);
	std::printf("  GET /bmp  %6.1f requests/s  median %7.3f ms  p99 %7.3f ms  %zu bytes\n",
		    kBmpRuns / bmpSecs, b.median, b.p99, bmpBytes);
	std::printf("  GET /jpg  %6.1f requests/s  median %7.3f ms  p99 %7.3f ms  %zu bytes\n",
		    kJpgRuns / jpgSecs, j.median, j.p99, jpgBytes);
	bench::line("http_bmp_rate", kBmpRuns / bmpSecs, "req/s");
	bench::line("http_jpg_rate", kJpgRuns / jpgSecs, "req/s");
	// A single failed request makes the result 1, and with it the exit status.
	return failed != 0;
}

}  // namespace

// Runs twice: enterNamespaces replaces the process with the runners, which start the program
// again, and returns only in that second start, marked by an environment variable.
int main(int argc, char **argv)
{
	(void)argc;
	(void)argv;
	// under a user id of its own where there is the wrapper: queue memory
	// is counted per user machine-wide
	if (access(ZOQ_AS_OWN_USER, X_OK) == 0)
		bench::enterNamespaces({ ZOQ_IN_NET_NS, ZOQ_IN_IPC_NS, ZOQ_AS_OWN_USER });
	else
		bench::enterNamespaces({ ZOQ_IN_NET_NS, ZOQ_IN_IPC_NS });
#if defined(__SANITIZE_ADDRESS__)
	std::printf("(built with sanitizers: figures are not representative)\n");
#endif
	// With | instead of || both benchmarks run even if one fails, and a failure of either gives
	// exit status 1.
	return benchEncoder() | benchRequests();
}
