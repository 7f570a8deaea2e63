// The camera processing its images: the broker, the real image processing
// manager with the vision runtime and the sample vision program, and the
// HTTP image server as processes against the simulated FPGA. A constant
// grey image comes back with the program's results; a program that does
// not load answers 64 until a good one is applied; the image server serves
// the processed image. System and jobs modules are stand-ins.
#include "mbr_fixture.h"

#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <mqueue.h>

#include "http_client.h"

extern "C" {
#include "fpga_data.h"
#include "ips_msg.h"
#include "msc_protocol.h"
#include "online_vsm.h"
}

namespace {

using namespace e2e;
using httpdbtest::httpGet;
using httpdbtest::HttpReply;

constexpr unsigned kW = 640, kH = 480; // the simulator's image section
constexpr uint32_t kPixelOffset = 5380 - 512;

// The sample program's outputs in the result section.
struct Outputs {
	uint16_t status = 0xFFFF, cycleTime = 0xFFFF, meanGrey = 0xFFFF, count = 0xFFFF;
	int32_t netTime = 0;
	uint32_t sectionLen = 0;
};

class VisionCamera : public BrokerCamera {
protected:
	void SetUp() override
	{
		BrokerCamera::SetUp();
		if (HasFatalFailure())
			return;
		work = dir + "/ipm";
		boost::filesystem::copy(VISION_PROGRAM_FIXTURE, work, boost::filesystem::copy_options::recursive);
		startRegistered("SYS", 1);
		startRegistered("JOBS", 5);
		httpdb = &startModule("httpdb", ZOQ_E2E_HTTPDB, { "4" });
		ASSERT_TRUE(mbr->waitForStderr("IPSM 3 has been successfully registered", 5s));

		// the manager runs in its work directory, which holds the program
		setenv("ZQ_VF_DIR", work.c_str(), 1);
		ipm = &startModule("ipm", "/bin/sh", { "-c", "cd '" + work + "' && exec '" ZOQ_E2E_IPM "' 5" });
		unsetenv("ZQ_VF_DIR");
		ASSERT_TRUE(waitReg(ZPD_REG_CPU_CTRL, ZPD_CPU_CTRL_VIS_READY, ZPD_CPU_CTRL_VIS_READY, 10s));

		const ipsm_acq_config_versioned c = config();
		MscReply r = msc(IPS_MID_IPM, IPS_MSC_FID_OBJ_STD_W, 0, std::vector<uint8_t>(c.raw, c.raw + 22));
		ASSERT_EQ(r.rc, 0);
		ASSERT_EQ(r.hdr.cec, 0);
		applyVp();
	}

	static ipsm_acq_config_versioned config()
	{
		ipsm_acq_config_versioned c{};
		c.v100.version = 100;
		c.v100.multiCapture = 1;
		c.v100.imageWidth = c.v100.imageWidthMax = kW;
		c.v100.imageHeight = c.v100.imageHeightMax = kH;
		return c;
	}

	// APPLY_VP as the jobs module sends it; the manager leaves and comes
	// back ready.
	void applyVp()
	{
		IpsMsg m{};
		m.hdr.eType = IPS_EVENT_TYPE_APPLY_VP;
		m.hdr.prior = IPS_MSG_PRIO_NORMAL;
		m.hdr.txMid = IPS_MID_JOBS;
		mqd_t q = mq_open(IPS_MQ_NAME_RX_IPM, O_WRONLY);
		ASSERT_NE(q, (mqd_t)-1);
		ASSERT_EQ(mq_send(q, reinterpret_cast<const char *>(m.raw), IPS_MSG_HDR_LEN, m.hdr.prior), 0);
		mq_close(q);
		// the manager leaves while it loads (which takes far longer than
		// the register's polling), then comes back
		ASSERT_TRUE(waitReg(ZPD_REG_CPU_CTRL, ZPD_CPU_CTRL_VIS_READY, 0, 5s)) << "unregistered";
		ASSERT_TRUE(waitReg(ZPD_REG_CPU_CTRL, ZPD_CPU_CTRL_VIS_READY, ZPD_CPU_CTRL_VIS_READY, 20s))
			<< "registered again after the program load";
	}

	// The FPGA hands over a constant grey image; its result block.
	Outputs postGrey(uint8_t grey, uint32_t netTime, uint32_t *index = nullptr)
	{
		const std::string raw = dir + "/grey.raw";
		std::ofstream(raw, std::ios::binary | std::ios::trunc) << std::string(kW * kH, char(grey));
		Outputs o;
		uint32_t idx = 99;
		EXPECT_EQ(zfcImgPost(ctl, ZFS_IMG_RAW, raw.c_str(), 1, ZFS_IMG_F_NETTIME, netTime, &idx), 0);
		std::vector<uint8_t> block(4096);
		size_t len = 0;
		ZfcImgResult r{};
		EXPECT_EQ(zfcImgResult(ctl, 10000, &r, block.data(), block.size(), &len), 0);
		EXPECT_EQ(r.index, idx);
		if (index)
			*index = idx;
		block.resize(len);
		if (len < 512)
			return o;
		auto *p = static_cast<uint8_t *>(
			DataId_find(reinterpret_cast<IdHeader *>(block.data()), DATA_ID_RESULTS, &o.sectionLen));
		if (!p || o.sectionLen < 12)
			return o;
		std::memcpy(&o.status, p + 0, 2);
		std::memcpy(&o.cycleTime, p + 2, 2);
		std::memcpy(&o.netTime, p + 4, 4);
		std::memcpy(&o.meanGrey, p + 8, 2);
		std::memcpy(&o.count, p + 10, 2);
		return o;
	}

	std::string work;
	ChildProcess *ipm = nullptr;
	ChildProcess *httpdb = nullptr;
};

TEST_F(VisionCamera, ConstantGreyImageGivesItsMeanAndBlobCountAndTheServerServesIt)
{
	uint32_t index = 0;
	Outputs o = postGrey(100, 4242, &index);
	EXPECT_EQ(o.sectionLen, 14u) << "the sample program's outputs";
	EXPECT_EQ(o.status, 0u);
	EXPECT_EQ(o.meanGrey, 100u);
	EXPECT_EQ(o.count, 1u) << "the region of interest is one blob above Threshold 0";
	EXPECT_EQ(o.netTime, 4242);
	EXPECT_LT(o.cycleTime, 10000u);

	// the image went on to the HTTP image server
	HttpReply r;
	const std::string name = "inline; filename=\"4242";
	for (int k = 0; k < 300; k++) {
		r = httpGet("/bmp");
		if (r.status == 200 && r.headers["content-disposition"].rfind(name, 0) == 0)
			break;
		std::this_thread::sleep_for(10ms);
	}
	ASSERT_EQ(r.status, 200) << r.body;
	ASSERT_EQ(r.body.size(), kPixelOffset + kW * kH);
	EXPECT_EQ(r.body.substr(kPixelOffset), std::string(kW * kH, char(100)));

	o = postGrey(37, 5);
	EXPECT_EQ(o.status, 0u);
	EXPECT_EQ(o.meanGrey, 37u);
}

TEST_F(VisionCamera, BadProgramAnswers64UntilAGoodOneIsApplied)
{
	EXPECT_EQ(postGrey(100, 1).status, 0u);

	const std::string config = work + "/VP-config.xml";
	const std::string good = work + "/VP-config.good";
	ASSERT_EQ(rename(config.c_str(), good.c_str()), 0);
	std::ofstream(config) << "<VisionProgram Name=\"broken\"";
	applyVp();
	for (uint32_t n = 0; n < 2; n++) {
		Outputs o = postGrey(100, 10 + n);
		EXPECT_EQ(o.status, 64u) << "image " << n;
		EXPECT_EQ(o.meanGrey, 0u) << "results zeroed";
		EXPECT_EQ(o.netTime, int32_t(10 + n)) << "net time still reported";
	}

	ASSERT_EQ(rename(good.c_str(), config.c_str()), 0);
	applyVp();
	Outputs o = postGrey(100, 20);
	EXPECT_EQ(o.status, 0u);
	EXPECT_EQ(o.meanGrey, 100u);
}

} // namespace
