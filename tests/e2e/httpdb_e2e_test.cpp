// The HTTP image server as a process beside the broker, against the
// simulated FPGA: images the FPGA hands over and the manager enters reach
// GET /bmp and /jpg, and every image goes back to the FPGA. The test plays
// the image processing manager's part (IMG_ACQCONFIG, IMG_DBENTER through
// the broker); the system, manager and jobs modules are stand-ins.
#include "mbr_fixture.h"
#include "queue_probe.h"

#include <cstring>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include "http_client.h"
#include "served_image.h"
#include "jpeg_check.h"

extern "C" {
#include "imxvpuapi/imxvpuapi_sim.h"
#include "ips_msg.h"
}

namespace {

using namespace e2e;
using httpdbtest::httpGet;
using httpdbtest::HttpReply;

constexpr unsigned kW = 640, kH = 480;	// the simulator's image section
constexpr uint32_t kPixelOffset = 5380 - 512;	// the FPGA's layout

class HttpdbCamera : public BrokerCamera {
protected:
	void SetUp() override
	{
		BrokerCamera::SetUp();
		if (HasFatalFailure())
			return;
		startRegistered("SYS", 1);
		startRegistered("IPM", 2);
		startRegistered("JOBS", 5);
		ASSERT_TRUE(waitReg(ZPD_REG_CPU_CTRL, ZPD_CPU_CTRL_VIS_READY,
				    ZPD_CPU_CTRL_VIS_READY));
		httpdb = &startModule("httpdb", ZOQ_E2E_HTTPDB, { "4" });
		ASSERT_TRUE(mbr->waitForStderr("IPSM 3 has been successfully registered", kMustCome));

		raw = dir + "/image.raw";
		pixels = jpegcheck::testFrame(kW, kH, 7);
		std::ofstream(raw, std::ios::binary)
			.write(reinterpret_cast<const char *>(pixels.data()), pixels.size());
	}

	// As the image processing manager sends them, to the broker.
	static void toBroker(IpsMsg &m, size_t len)
	{
		m.hdr.txMid = IPS_MID_IPM;
		ASSERT_TRUE(queueprobe::sendTo(IPS_MQ_NAME_RX_MBR, m.raw, len, m.hdr.prior));
	}
	static void acqConfig(unsigned w, unsigned h)
	{
		IpsMsg m{};
		m.hdr.eType = IPS_EVENT_TYPE_IMG_ACQCONFIG;
		m.hdr.prior = IPS_MSG_PRIO_NORMAL;
		uint8_t *c = m.acqConfig.config;
		c[0] = 100;
		c[4] = w & 0xFF;
		c[5] = w >> 8;
		c[6] = h & 0xFF;
		c[7] = h >> 8;
		toBroker(m, IPS_MSG_LEN_ACQ_CONFIG);
	}
	static void dbEnter(uint32_t index)
	{
		IpsMsg m{};
		m.hdr.eType = IPS_EVENT_TYPE_IMG_DBENTER;
		m.hdr.prior = IPS_MSG_PRIO_NORMAL;
		m.img.imgIdx = static_cast<uint8_t>(index);
		toBroker(m, IPS_MSG_LEN_IMG);
	}

	// The FPGA hands image netTime over, the manager enters it; the
	// server's answer for it.
	HttpReply postAndServe(uint32_t netTime, const char *path = "/bmp")
	{
		uint32_t idx = 99;
		int rc = zfcImgPost(ctl, ZFS_IMG_RAW, raw.c_str(), 1, ZFS_IMG_F_NETTIME, netTime, &idx);
		EXPECT_EQ(rc, 0) << "no free IMG buffer: an image was not handed back";
		if (rc != 0)
			return {};
		dbEnter(idx);
		return servedImage(netTime, path);
	}

	ChildProcess *httpdb = nullptr;
	std::string raw;
	std::vector<uint8_t> pixels;
};

TEST_F(HttpdbCamera, ServesTheEnteredImageAsDiagnosisBmp)
{
	EXPECT_EQ(httpGet("/bmp").status, 404);
	acqConfig(kW, kH);
	HttpReply r = postAndServe(4242);
	ASSERT_EQ(r.status, 200);
	EXPECT_EQ(r.headers["content-type"], "image/bmp");
	ASSERT_EQ(r.body.size(), kPixelOffset + kW * kH);
	EXPECT_EQ(r.body.substr(0, 2), "BM");
	EXPECT_EQ(r.body.substr(1078, 16), std::string("DIAGNOSESUPPORT\0", 16));
	EXPECT_EQ(std::memcmp(r.body.data() + kPixelOffset, pixels.data(), pixels.size()), 0)
		<< "image rows differ from what the FPGA wrote";
}

TEST_F(HttpdbCamera, EveryImageGoesBackToTheFpga)
{
	acqConfig(kW, kH);
	// three times as many images as the FPGA has buffers: each post needs
	// the image before the last one handed back
	for (uint32_t nt = 1; nt <= 12; nt++)
		ASSERT_EQ(postAndServe(nt).status, 200) << "image " << nt;
	// a new acquisition configuration hands back the current one too
	acqConfig(kW, kH);
	EXPECT_TRUE(waitUntil([] { return httpGet("/bmp").status == 404; }, kMustCome))
		<< "the old image is still served";
	for (uint32_t nt = 100; nt < 104; nt++)
		EXPECT_EQ(postAndServe(nt).status, 200) << "image " << nt;
}

TEST_F(HttpdbCamera, JpgIsEncodedFromTheImageBufferByItsBusAddress)
{
	// the stand-in encoder reads the FPGA's buffer by bus address, which
	// the simulator's preload library resolves
	acqConfig(kW, kH);
	HttpReply r = postAndServe(77, "/jpg");
	ASSERT_EQ(r.status, 200) << r.body;
	auto dec = jpegcheck::decode(reinterpret_cast<const uint8_t *>(r.body.data()), r.body.size());
	ASSERT_TRUE(dec.ok) << dec.error;
	EXPECT_EQ(dec.width, kW);
	EXPECT_EQ(dec.height, kH);
	EXPECT_GT(jpegcheck::psnr(pixels.data(), dec.pixels.data(), pixels.size()), 35.0);
}

TEST_F(HttpdbCamera, ApplicationExitEndsTheServerInOrder)
{
	acqConfig(kW, kH);
	ASSERT_EQ(postAndServe(5).status, 200);
	EXPECT_TRUE(stopAll());
	EXPECT_EQ(httpdb->wait(0ms), 0);
	std::string out = httpdb->stdoutText();
	EXPECT_NE(out.find("IPS Module HTTPDB[3] Logging Level: 4\n"), std::string::npos) << out;
	EXPECT_NE(out.find("IPS Module HTTPDB[3] Version: 5.0.0 OP\n"), std::string::npos) << out;
	EXPECT_NE(out.find("IPS Module HTTPDB[3] exit\n"), std::string::npos) << out;
	EXPECT_NE(httpdb->stderrText().find("IPS_EVENT_TYPE_PROCESS_EXIT"), std::string::npos);
}

}  // namespace
