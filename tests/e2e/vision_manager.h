// The real image processing manager with the vision runtime and the sample
// program, against the broker, the HTTP image server and stand-ins for the
// system and jobs modules, for the end-to-end tests of the vision runtime.
#pragma once

#include "mbr_fixture.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <mqueue.h>

extern "C" {
#include "fpga_data.h"
#include "ips_msg.h"
#include "msc_protocol.h"
#include "online_vsm.h"
}

// The sample program's outputs in the result section.
struct SampleOutputs {
	uint16_t status = 0xFFFF, cycleTime = 0xFFFF, meanGrey = 0xFFFF, count = 0xFFFF;
	int32_t netTime = 0;
	uint32_t sectionLen = 0;
};

class VisionManagerCamera : public BrokerCamera {
protected:
	static constexpr unsigned kW = 640, kH = 480; // the simulator's image section

	// The manager in its work directory (a copy of the sample program),
	// given the acquisition configuration and the program; offline: the
	// vision runtime's offline mode.
	void startManager(bool offline = false)
	{
		work = dir + "/ipm";
		boost::filesystem::copy(VISION_PROGRAM_FIXTURE, work, boost::filesystem::copy_options::recursive);
		startRegistered("SYS", 1);
		startRegistered("JOBS", 5);
		httpdb = &startModule("httpdb", ZOQ_E2E_HTTPDB, { "4" });
		ASSERT_TRUE(mbr->waitForStderr("IPSM 3 has been successfully registered", std::chrono::seconds(5)));

		setenv("ZQ_VF_DIR", work.c_str(), 1);
		if (offline)
			setenv("LH_OFFLINE", "true", 1);
		ipm = &startModule("ipm", "/bin/sh", { "-c", "cd '" + work + "' && exec '" ZOQ_E2E_IPM "' 5" });
		unsetenv("ZQ_VF_DIR");
		unsetenv("LH_OFFLINE");
		ASSERT_TRUE(waitReg(ZPD_REG_CPU_CTRL, ZPD_CPU_CTRL_VIS_READY, ZPD_CPU_CTRL_VIS_READY,
				    std::chrono::seconds(10)));

		const ipsm_acq_config_versioned c = config();
		e2e::MscReply r = msc(IPS_MID_IPM, IPS_MSC_FID_OBJ_STD_W, 0, std::vector<uint8_t>(c.raw, c.raw + 22));
		ASSERT_EQ(r.rc, 0);
		ASSERT_EQ(r.hdr.cec, 0);
		applyVp();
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
		ASSERT_TRUE(waitReg(ZPD_REG_CPU_CTRL, ZPD_CPU_CTRL_VIS_READY, 0, std::chrono::seconds(5)))
			<< "unregistered";
		ASSERT_TRUE(waitReg(ZPD_REG_CPU_CTRL, ZPD_CPU_CTRL_VIS_READY, ZPD_CPU_CTRL_VIS_READY,
				    std::chrono::seconds(20)))
			<< "registered again after the program load";
	}

	// The FPGA hands over an image of kW x kH pixels; the outputs of its
	// result block, and the buffer it went in when index is given.
	SampleOutputs post(const std::vector<uint8_t> &pixels, uint32_t netTime, uint32_t *index = nullptr)
	{
		const std::string raw = dir + "/frame.raw";
		std::ofstream(raw, std::ios::binary | std::ios::trunc)
			.write(reinterpret_cast<const char *>(pixels.data()), std::streamsize(pixels.size()));
		SampleOutputs o;
		uint32_t idx = 99;
		EXPECT_EQ(zfcImgPost(ctl, ZFS_IMG_RAW, raw.c_str(), 1, ZFS_IMG_F_NETTIME, netTime, &idx), 0);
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

	std::string work;
	e2e::ChildProcess *ipm = nullptr;
	e2e::ChildProcess *httpdb = nullptr;
};
