// The image processing manager as a process (built with the scripted double
// of the vision runtime) beside the broker, against the simulated FPGA: the
// road of one image, the settings objects, processing requests and the
// reload of the vision program. The test plays the HTTP image server
// through its real queue; the system and jobs modules are stand-ins.
#include "camera.h"
#include "ipm_http_server.h"
#include "module_messages.h"
#include "wait_until.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <mqueue.h>
#include <sstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include "fpga_data.h"
#include "ips_msg.h"
#include "msc_protocol.h"
#include "online_vsm.h"
}

namespace {

using namespace e2e;

constexpr uint32_t kOutLen = 64;		// the double's output section
constexpr size_t kStatusOfs = 0, kNetTimeOfs = 4, kPatternOfs = 8;

std::vector<uint8_t> fileBytes(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

class IpmCamera : public Camera {
protected:
	// Environment of the manager process (the double's script), set
	// before SetUp.
	std::map<std::string, std::string> ipmEnv;

	void SetUp() override
	{
		Camera::SetUp();
		if (HasFatalFailure())
			return;
		work = dir + "/ipm";
		ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
		mbr = &startModule("mbr", ZOQ_E2E_MBR, { "5" });
		playHttpServer();
		startStandIn("SYS", 1);
		startStandIn("JOBS", 5);
		startIpm();
	}

	void TearDown() override
	{
		Camera::TearDown();
		httpdb.reset();
	}

	void startIpm()
	{
		ipmEnv["VSM_DOUBLE_LOG"] = work + "/vsm.log";
		for (const auto &[k, v] : ipmEnv)
			setenv(k.c_str(), v.c_str(), 1);
		// its files are relative: it runs in a directory of the test
		ipm = &startModule("ipm", "/bin/sh",
				   { "-c", "cd '" + work + "' && exec '" ZOQ_E2E_IPM "' 5" });
		for (const auto &kv : ipmEnv)
			unsetenv(kv.first.c_str());
		ASSERT_TRUE(waitReg(ZPD_REG_CPU_CTRL, ZPD_CPU_CTRL_VIS_READY,
				    ZPD_CPU_CTRL_VIS_READY))
			<< "modules 0, 1, 2 and 5 registered";
	}

	// The test is the HTTP image server: module 3 on /RXMQ_HTTPDB.
	void playHttpServer()
	{
		httpdb = std::make_unique<HttpServerQueue>();
		ASSERT_TRUE(mbr->waitForStderr("IPSM 3 has been successfully registered", kMustCome));
	}

	static void send(const char *queue, const IpsMsg &m, size_t len)
	{
		HttpServerQueue::send(queue, m, len);
	}

	// Next message the broker forwarded to the HTTP image server.
	bool forwarded(IpsMsg &m, unsigned ms = kMustComeMs) { return httpdb->next(m, ms); }

	struct Result {
		ZfcImgResult r{};
		std::vector<uint8_t> block;
		uint32_t status = 0xFFFF;
		int32_t netTime = 0;
		uint32_t sectionLen = 0;
		bool patternZero = false;
	};

	// Posts one image with net time nt and takes its result block.
	Result postImage(uint32_t nt)
	{
		Result res;
		uint32_t idx = 99;
		size_t len = 0;

		// a buffer released just before comes back once the broker took
		// its IMG_RELEASE: until then the FPGA has none free (-EBUSY)
		int posted = -EBUSY;
		EXPECT_TRUE(e2e::waitUntil(
			[&] {
				posted = zfcImgPost(ctl, ZFS_IMG_PATTERN, nullptr, 1,
						    ZFS_IMG_F_NETTIME, nt, &idx);
				return posted != -EBUSY;
			},
			kMustCome));
		EXPECT_EQ(posted, 0);
		res.block.resize(4096);
		EXPECT_EQ(zfcImgResult(ctl, kMustComeMs, &res.r, res.block.data(), res.block.size(), &len), 0);
		EXPECT_EQ(res.r.index, idx);
		res.block.resize(len);
		if (len < 512 + kOutLen)
			return res;
		IdHeader *idh = reinterpret_cast<IdHeader *>(res.block.data());
		uint8_t *p = static_cast<uint8_t *>(DataId_find(idh, DATA_ID_RESULTS, &res.sectionLen));
		if (!p)
			return res;
		uint16_t st;
		memcpy(&st, p + kStatusOfs, 2);
		res.status = st;
		memcpy(&res.netTime, p + kNetTimeOfs, 4);
		res.patternZero = true;
		for (size_t k = kPatternOfs; k < res.sectionLen; k++)
			res.patternZero &= p[k] == 0;
		return res;
	}

	std::string vsmLog() { return readFile(work + "/vsm.log"); }

	std::string work;
	ChildProcess *mbr = nullptr;
	ChildProcess *ipm = nullptr;
	std::unique_ptr<HttpServerQueue> httpdb;
};

TEST_F(IpmCamera, ImageRunsAndResultAndImageAreHandedOn)
{
	// twice the buffers: each comes back through IMG_RELEASE
	for (uint32_t n = 0; n < 8; n++) {
		Result res = postImage(0x1000 + n);
		ASSERT_EQ(res.sectionLen, kOutLen) << "image " << n;
		EXPECT_EQ(res.status, 0u);
		EXPECT_EQ(res.netTime, (int32_t)(0x1000 + n));
		EXPECT_FALSE(res.patternZero) << "the program's outputs are kept";
		EXPECT_EQ((res.r.handshake >> ZPD_HSH_NUM_SHIFT) & 0xFF, 1u);
		EXPECT_EQ(res.r.handshake >> ZPD_HSH_IDX_SHIFT, res.r.index);

		IpsMsg m;
		ASSERT_TRUE(forwarded(m)) << "no IMG_DBENTER for image " << n;
		EXPECT_EQ(m.hdr.eType, IPS_EVENT_TYPE_IMG_DBENTER);
		EXPECT_EQ(m.img.imgIdx, res.r.index);
		HttpServerQueue::release(res.r.index);
	}
	EXPECT_NE(vsmLog().find("vsm_operation"), std::string::npos);
	EXPECT_NE(vsmLog().find("vsm_set_cycletime"), std::string::npos);
}

class IpmCameraFailingRun : public IpmCamera {
protected:
	void SetUp() override
	{
		ipmEnv["VSM_DOUBLE_OPERATION_RC"] = "16";
		IpmCamera::SetUp();
	}
};

TEST_F(IpmCameraFailingRun, ResultBlockIsZeroedWithStatusAndNetTime)
{
	Result res = postImage(4242);
	ASSERT_EQ(res.sectionLen, kOutLen);
	EXPECT_EQ(res.status, 16u);
	EXPECT_EQ(res.netTime, 4242);
	EXPECT_TRUE(res.patternZero) << "what the failed run wrote is discarded";
}

ipsm_acq_config_versioned config(uint16_t w, uint16_t h, uint16_t wMax, uint16_t hMax)
{
	ipsm_acq_config_versioned c = {};
	c.v100.version = 100;
	c.v100.imageWidth = w;
	c.v100.imageHeight = h;
	c.v100.imageWidthMax = wMax;
	c.v100.imageHeightMax = hMax;
	c.v100.binning = 2;
	return c;
}

std::vector<uint8_t> bytesOf(const ipsm_acq_config_versioned &c)
{
	return std::vector<uint8_t>(c.raw, c.raw + sizeof(c.raw));
}

TEST_F(IpmCamera, AcqConfigIsStoredForwardedAppliedAndSurvivesRestart)
{
	const auto block = bytesOf(config(640, 480, 640, 480));

	MscReply r = msc(IPS_MID_IPM, IPS_MSC_FID_OBJ_STD_W, 0, block);
	ASSERT_EQ(r.rc, 0);
	EXPECT_EQ(r.hdr.cec, 0);
	IpsMsg m;
	ASSERT_TRUE(forwarded(m));
	EXPECT_EQ(m.hdr.eType, IPS_EVENT_TYPE_IMG_ACQCONFIG);
	EXPECT_EQ(std::vector<uint8_t>(m.acqConfig.config, m.acqConfig.config + 22), block);
	EXPECT_EQ(fileBytes(work + "/image-acquisition-config"), block);
	EXPECT_NE(vsmLog().find("vsm_acq_config"), std::string::npos);

	// a restarted manager applies the stored block before it registers
	ASSERT_TRUE(sendProcessExit(IPS_MQ_NAME_RX_IPM));
	ASSERT_TRUE(ipm->wait(kMustCome)) << "manager did not stop";
	ASSERT_TRUE(waitReg(ZPD_REG_CPU_CTRL, ZPD_CPU_CTRL_VIS_READY, 0));
	std::remove((work + "/vsm.log").c_str());
	startIpm();
	std::string log = vsmLog();
	EXPECT_LT(log.find("vsm_init 0"), log.find("vsm_acq_config"));
	EXPECT_NE(log.find("vsm_acq_config"), std::string::npos);
}

TEST_F(IpmCamera, RefusedAcqConfigChangesNothing)
{
	const struct {
		std::vector<uint8_t> payload;
		uint8_t cec;
	} cases[] = {
		{ bytesOf(config(641, 480, 640, 480)), IPS_MSC_CEC_INVALID_VALUE },
		{ bytesOf(config(640, 480, 4096, 4096)), IPS_MSC_CEC_INVALID_VALUE },
		{ std::vector<uint8_t>(21, 0x64), IPS_MSC_CEC_INVALID_PAYLOAD_LEN },
	};
	for (const auto &c : cases) {
		MscReply r = msc(IPS_MID_IPM, IPS_MSC_FID_OBJ_STD_W, 0, c.payload);
		ASSERT_EQ(r.rc, 0);
		EXPECT_EQ(r.hdr.cec, c.cec);
	}
	// (the manager stores, applies and forwards before it answers)
	struct stat st;
	EXPECT_NE(stat((work + "/image-acquisition-config").c_str(), &st), 0);
	EXPECT_EQ(vsmLog().find("vsm_acq_config"), std::string::npos);
	EXPECT_EQ(postImage(7).status, 0u) << "images still run";
	// the broker forwards in the order the manager sent: a configuration
	// forwarded before would come ahead of that image
	IpsMsg m;
	ASSERT_TRUE(forwarded(m));
	EXPECT_EQ(m.hdr.eType, IPS_EVENT_TYPE_IMG_DBENTER) << "a refused configuration was forwarded";
}

TEST_F(IpmCamera, CameraModelWriteAndRead)
{
	EXPECT_EQ(msc(IPS_MID_IPM, IPS_MSC_FID_OBJ_STD_W, 2, { 1 }).hdr.cec, 0);
	EXPECT_EQ(msc(IPS_MID_IPM, IPS_MSC_FID_OBJ_STD_W, 2, { 2 }).hdr.cec,
		  IPS_MSC_CEC_INVALID_VALUE);
	MscReply r = msc(IPS_MID_IPM, IPS_MSC_FID_OBJ_STD_R, 2);
	ASSERT_EQ(r.rc, 0);
	EXPECT_EQ(r.payload, std::vector<uint8_t>{ 1 });
	EXPECT_EQ(fileBytes(work + "/camera-model"), std::vector<uint8_t>{ 1 });
	EXPECT_NE(vsmLog().find("vsm_set_camera_model 1"), std::string::npos);
}

// This build of the manager cancels parked requests after 2 s.
TEST_F(IpmCamera, ParkedProcessingRequestTimesOutWhileOthersAreServed)
{
	ZfcMscRequest req = {};
	const uint8_t refs[] = { 1, 0, 3 };
	uint32_t slot = 0;
	req.pid = 0xC0FFEE;
	req.mid = IPS_MID_IPM;
	req.fid = 15;
	req.oid = 1;
	req.pll = -1;
	req.payload = refs;
	req.len = sizeof(refs);
	ASSERT_EQ(zfcMscPost(ctl, &req, &slot), 0);
	EXPECT_TRUE(ipm->waitForStderr("Not all Image(s) available. Transfer to IPPMQ", kMustCome));

	// served meanwhile: the receive thread is not blocked by the parked one
	EXPECT_EQ(msc(IPS_MID_IPM, 15, 1, { 0, 0 }).hdr.cec, IPS_MSC_CEC_INVALID_IMG_REFERENCE);
	EXPECT_EQ(msc(IPS_MID_IPM, IPS_MSC_FID_OBJ_STD_R, 2).hdr.cec, 0);

	ZfcMscAnswer a = {};
	size_t len = 0;
	uint8_t payload[16];
	ASSERT_EQ(zfcMscAnswer(ctl, slot, kMustComeMs, &a, payload, sizeof(payload), &len), 0)
		<< "parked request never answered";
	EXPECT_EQ(a.cec, IPS_MSC_CEC_IMG_PROC_TIMEOUT);
	EXPECT_EQ(a.pid, 0xC0FFEEu);
	EXPECT_EQ(a.pll, 0);
}

// A program load lasts until the test creates the gate file.
class IpmCameraSlowLoad : public IpmCamera {
protected:
	void SetUp() override
	{
		gate = testing::TempDir() + "load-gate-" + std::to_string(getpid());
		std::remove(gate.c_str());
		ipmEnv["VSM_DOUBLE_LOAD_GATE"] = gate;
		// (the start loads no program from the directory: only the reload
		// below waits)
		IpmCamera::SetUp();
	}
	void TearDown() override
	{
		IpmCamera::TearDown();
		std::remove(gate.c_str());
	}

	std::string gate;
};

TEST_F(IpmCameraSlowLoad, ApplyVpReloadsWhileTheBrokerRefusesImages)
{
	IpsMsg apply = {};
	apply.hdr.eType = IPS_EVENT_TYPE_APPLY_VP;
	apply.hdr.prior = IPS_MSG_PRIO_NORMAL;
	apply.hdr.txMid = IPS_MID_JOBS;
	send(IPS_MQ_NAME_RX_IPM, apply, IPS_MSG_HDR_LEN);

	ASSERT_TRUE(waitReg(ZPD_REG_CPU_CTRL, ZPD_CPU_CTRL_VIS_READY, 0)) << "unregistered";
	uint32_t idx;
	EXPECT_EQ(zfcImgPost(ctl, ZFS_IMG_PATTERN, nullptr, 1, ZFS_IMG_F_FORCE, 0, &idx), 0);
	EXPECT_TRUE(mbr->waitForStderr("Image Processing Manager Module not registered", kMustCome));

	std::ofstream(gate).close();
	ASSERT_TRUE(waitReg(ZPD_REG_CPU_CTRL, ZPD_CPU_CTRL_VIS_READY, ZPD_CPU_CTRL_VIS_READY))
		<< "registered again after the reload";
	std::string log = vsmLog();
	const size_t shutdown = log.find("vsm_shutdown"), load = log.find("vsm_init 1");
	ASSERT_NE(shutdown, std::string::npos);
	ASSERT_NE(load, std::string::npos);
	EXPECT_LT(shutdown, load);
	EXPECT_LT(load, log.find("vsm_set_camera_model", load));
	Result res = postImage(99);
	EXPECT_EQ(res.status, 0u);
	EXPECT_EQ(res.netTime, 99);
	// the FPGA took the refused buffer back before it posted the next image
	if (res.r.index != idx) {
		const std::vector<unsigned> held = heldImages().held;
		EXPECT_EQ(std::count(held.begin(), held.end(), idx), 0) << "refused buffer " << idx << " still held";
	}
}

} // namespace
