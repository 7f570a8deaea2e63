// The whole camera against the simulated FPGA: the broker, the real system
// and jobs modules, the HTTP image server and the image processing manager
// with the sample program, in the namespaces of tests/sys/in-module-ns.
// Helpers for soak and fault tests: the FPGA's counters, resident memory
// of a module, and waiting until every posted image has its result.
#pragma once

#include "vision_camera.h"
#include "module_test_ns.h"

#include <cstdlib>
#include <filesystem>

namespace e2e {

class WholeCamera : public VisionCamera {
protected:
	void SetUp() override
	{
		ASSERT_IN_MODULE_TEST_NAMESPACE();
		std::ofstream("/etc/vision-version", std::ios::trunc) << "4.14.98\n";
		for (auto &e : std::filesystem::directory_iterator("/mnt/user/jobs"))
			std::filesystem::remove_all(e.path());
		VisionCamera::SetUp();
	}

	void startSystemAndJobs() override
	{
		sys = &startModule("sys", ZOQ_E2E_SYS, { "3" });
		ASSERT_TRUE(mbr->waitForStderr("IPSM 1 has been successfully registered", kMustCome));
		jobs = &startModule("jobs", ZOQ_E2E_JOBS, { "3" });
		ASSERT_TRUE(mbr->waitForStderr("IPSM 5 has been successfully registered", kMustCome));
	}

	ZfcStats stats()
	{
		ZfcStats st{};
		EXPECT_EQ(zfcStats(ctl, &st), 0);
		return st;
	}

	// Waits until the FPGA took as many results as it posted images, or
	// the time is up; the last counters.
	ZfcStats waitResultsCaughtUp(std::chrono::milliseconds timeout = 60s)
	{
		ZfcStats st{};
		waitUntil(
			[&] {
				st = stats();
				return st.results >= st.imgPosted;
			},
			timeout);
		return st;
	}

	// Posts one test-pattern image as soon as a buffer is free; its result.
	bool postPatternAndWaitResult(std::chrono::milliseconds timeout = 30s)
	{
		const Deadline end = deadlineIn(timeout);
		const uint32_t before = stats().results;
		uint32_t idx = 0;
		return waitUntil([&] { return zfcImgPost(ctl, ZFS_IMG_PATTERN, nullptr, 1, 0, 0, &idx) == 0; },
				 end) &&
		       waitUntil([&] { return stats().results != before; }, end, 10ms);
	}

	// Takes every result block the FPGA kept; their Status words (0xFFFF
	// for a block without the program's outputs).
	std::vector<uint16_t> drainResults()
	{
		std::vector<uint16_t> statuses;
		std::vector<uint8_t> block(4096);
		size_t len = 0;
		ZfcImgResult r{};
		while (zfcImgResult(ctl, 0, &r, block.data(), block.size(), &len) == 0) {
			uint32_t secLen = 0;
			auto *p = static_cast<uint8_t *>(DataId_find(
				reinterpret_cast<IdHeader *>(block.data()), DATA_ID_RESULTS, &secLen));
			uint16_t status = 0xFFFF;
			if (p && secLen == 14)
				std::memcpy(&status, p, 2);
			statuses.push_back(status);
		}
		return statuses;
	}

	// Waits until the camera holds no more than the image the server
	// serves, once the stream stopped, and the FPGA took that image's
	// result: the manager enters an image with the server before it hands
	// the result over, and a result still on its way would be taken for
	// the next image's. False after the time-out.
	bool settled(std::chrono::milliseconds timeout = kMustCome)
	{
		return waitUntil([&] { return stats().imgHeld <= 1 && servedResultTaken(); }, timeout);
	}

	// The last result handed over names the one image held, and the FPGA
	// took it (true when none is held).
	bool servedResultTaken()
	{
		const std::vector<unsigned> held = heldImages().held;
		if (held.size() != 1)
			return held.empty();
		const uint32_t h = reg(ZPD_REG_IMG_C2F_HSH);
		return !(h & ZPD_HSH_PENDING) && (h >> ZPD_HSH_IDX_SHIFT) == held[0];
	}

	// Stops the stream, waits until the camera settled, and runs the
	// program on a known grey image: its results come back and every
	// buffer but that image's (the server serves it) is the FPGA's again.
	void expectEveryBufferBackAfterTheStream()
	{
		ASSERT_EQ(zfcImgStream(ctl, ZFS_IMG_PATTERN, nullptr, 0, 0), 0);
		// (results never catch up with the images posted: a manager
		// that dropped one hands no result over)
		ASSERT_TRUE(settled()) << heldList() << " held after the stream";
		drainResults();
		uint32_t index = 0;
		Outputs o = postGrey(90, 77, &index);
		EXPECT_EQ(o.status, 0u);
		EXPECT_EQ(o.meanGrey, 90u);
		EXPECT_TRUE(holdsOnly(index));
	}

	std::string heldList()
	{
		std::string list = "buffers";
		for (unsigned i : heldImages().held)
			list += " " + std::to_string(i);
		return list;
	}

	ChildProcess *sys = nullptr;
	ChildProcess *jobs = nullptr;
};

// Resident memory of a process in kB (VmRSS), 0 when it cannot be read.
inline long residentKb(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(in, line))
		if (line.rfind("VmRSS:", 0) == 0)
			return std::strtol(line.c_str() + 6, nullptr, 10);
	return 0;
}

// A count from the environment (manual runs scale a soak up), else def.
inline unsigned envCount(const char *name, unsigned def)
{
	const char *v = std::getenv(name);
	char *end = nullptr;
	unsigned long n = v ? std::strtoul(v, &end, 10) : 0;
	return v && *v && end && !*end && n > 0 ? unsigned(n) : def;
}

} // namespace e2e
