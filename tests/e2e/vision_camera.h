// The camera processing its images, as a fixture: the broker, the system and
// jobs modules (stand-ins unless a fixture starts the real ones), the HTTP
// image server and the real image processing manager with the vision
// runtime and the sample vision program, against the simulated FPGA.
#pragma once

#include "mbr_fixture.h"
#include "queue_probe.h"
#include "registrations.h"
#include "wait_until.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <mqueue.h>

extern "C" {
#include "fpga_data.h"
#include "ips_msg.h"
#include "msc_protocol.h"
#include "online_vsm.h"
}

namespace e2e {

constexpr unsigned kW = 640, kH = 480; // the simulator's image section
constexpr uint32_t kPixelOffset = 5380 - 512;

// The sample program's outputs in the result section.
struct Outputs {
	uint16_t status = 0xFFFF, cycleTime = 0xFFFF, meanGrey = 0xFFFF, count = 0xFFFF;
	int32_t netTime = 0;
	uint32_t sectionLen = 0;
};

class VisionCameraBase : public BrokerCamera {
protected:
	// The vision runtime starts, and loads its program, slowly under
	// sanitizers on a busy machine.
	static constexpr std::chrono::seconds kRuntimeStart{ 60 };

	// The modules, the acquisition configuration and the program; offline:
	// the vision runtime's offline mode; editProgram changes the stored
	// program in work before the camera starts.
	void startCamera(bool offline = false, const std::function<void()> &editProgram = nullptr)
	{
		offline_ = offline;
		work = dir + "/ipm";
		boost::filesystem::copy(VISION_PROGRAM_FIXTURE, work, boost::filesystem::copy_options::recursive);
		if (editProgram)
			editProgram();
		startSystemAndJobs();
		httpdb = &startModule("httpdb", ZOQ_E2E_HTTPDB, { "4" });
		ASSERT_TRUE(mbr->waitForStderr("IPSM 3 has been successfully registered", kMustCome));

		startManager();
		ASSERT_TRUE(waitReg(ZPD_REG_CPU_CTRL, ZPD_CPU_CTRL_VIS_READY, ZPD_CPU_CTRL_VIS_READY));

		const ipsm_acq_config_versioned c = config();
		MscReply r = msc(IPS_MID_IPM, IPS_MSC_FID_OBJ_STD_W, 0, std::vector<uint8_t>(c.raw, c.raw + 22));
		ASSERT_EQ(r.rc, 0);
		ASSERT_EQ(r.hdr.cec, 0);
		applyVp();
	}

	// The manager runs in its work directory, which holds the program;
	// started again the same way after it died.
	ChildProcess &startManager(const std::string &name = "ipm")
	{
		setenv("ZQ_VF_DIR", work.c_str(), 1);
		if (offline_)
			setenv("LH_OFFLINE", "true", 1);
		ipm = &startModule(name, "/bin/sh",
				   { "-c", "cd '" + work + "' && exec '" ZOQ_E2E_IPM "' " + ipmLogLevel },
				   true, kRuntimeStart);
		unsetenv("ZQ_VF_DIR");
		unsetenv("LH_OFFLINE");
		return *ipm;
	}

	// Modules 1 and 5; the real ones in fixtures that run them.
	virtual void startSystemAndJobs()
	{
		startRegistered("SYS", 1);
		startRegistered("JOBS", 5);
	}

	static ipsm_acq_config_versioned config(unsigned width = kW, unsigned height = kH)
	{
		ipsm_acq_config_versioned c{};
		c.v100.version = 100;
		c.v100.multiCapture = 1;
		c.v100.imageWidth = c.v100.imageWidthMax = uint16_t(width);
		c.v100.imageHeight = c.v100.imageHeightMax = uint16_t(height);
		return c;
	}

	// APPLY_VP as the jobs module sends it; the manager leaves and comes
	// back ready. A load that fails at once leaves only briefly, so the
	// broker's log tells the new registration rather than the register.
	void applyVp()
	{
		const size_t before = registrations(*mbr, IPS_MID_IPM);
		IpsMsg m{};
		m.hdr.eType = IPS_EVENT_TYPE_APPLY_VP;
		m.hdr.prior = IPS_MSG_PRIO_NORMAL;
		m.hdr.txMid = IPS_MID_JOBS;
		ASSERT_TRUE(queueprobe::sendTo(IPS_MQ_NAME_RX_IPM, m.raw, IPS_MSG_HDR_LEN, m.hdr.prior));
		ASSERT_TRUE(waitRegistrations(*mbr, IPS_MID_IPM, before, kRuntimeStart))
			<< "registered again after the program load";
		ASSERT_TRUE(waitReg(ZPD_REG_CPU_CTRL, ZPD_CPU_CTRL_VIS_READY, ZPD_CPU_CTRL_VIS_READY));
	}

	// The FPGA hands over a constant grey image; its result block.
	Outputs postGrey(uint8_t grey, uint32_t netTime, uint32_t *index = nullptr)
	{
		return post(std::vector<uint8_t>(kW * kH, grey), netTime, index);
	}

	// The FPGA hands over an image of kW x kH pixels as soon as a buffer
	// is free (the HTTP image server gives the one it served before back
	// through the broker, in its own time); the outputs of its result
	// block, and the buffer it went in when index is given.
	Outputs post(const std::vector<uint8_t> &pixels, uint32_t netTime, uint32_t *index = nullptr)
	{
		const std::string raw = dir + "/frame.raw";
		std::ofstream(raw, std::ios::binary | std::ios::trunc)
			.write(reinterpret_cast<const char *>(pixels.data()), std::streamsize(pixels.size()));
		Outputs o;
		uint32_t idx = 99;
		int rc = -EBUSY;
		waitUntil(
			[&] {
				rc = zfcImgPost(ctl, ZFS_IMG_RAW, raw.c_str(), 1, ZFS_IMG_F_NETTIME, netTime, &idx);
				return rc != -EBUSY;
			},
			kMustCome, 10ms);
		EXPECT_EQ(rc, 0) << "no buffer came free";
		std::vector<uint8_t> block(4096);
		size_t len = 0;
		ZfcImgResult r{};
		EXPECT_EQ(zfcImgResult(ctl, 30000, &r, block.data(), block.size(), &len), 0);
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

	// Waits until the only buffer the camera holds is image idx, the one
	// the HTTP image server serves (it gives the one before back through
	// the broker, after the result went out); false after the time-out.
	bool holdsOnly(uint32_t idx, std::chrono::milliseconds timeout = kMustCome)
	{
		HeldImages h;
		if (waitUntil([&] { return (h = heldImages()).held == std::vector<unsigned>{ idx }; },
			      timeout, 50ms))
			return true;
		std::string list;
		for (unsigned i : h.held)
			list += " " + std::to_string(i);
		ADD_FAILURE() << "buffers held:" << list << ", expected only " << idx;
		return false;
	}

	std::string ipmLogLevel = "5";
	std::string work;
	ChildProcess *ipm = nullptr;
	ChildProcess *httpdb = nullptr;

private:
	bool offline_ = false;
};

// Started in SetUp, online.
class VisionCamera : public VisionCameraBase {
protected:
	void SetUp() override
	{
		BrokerCamera::SetUp();
		if (HasFatalFailure())
			return;
		startCamera();
	}
};

} // namespace e2e
