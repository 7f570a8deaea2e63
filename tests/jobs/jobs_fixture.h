// Fixture of the jobs module's tests: a fresh /mnt/user/jobs and
// /usr/libexec (tmpfs in the test namespace), the module's object table over
// the bench's channels, and the main thread's idle loop on a thread.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "module_test_ns.h"
#include "msc_bench.h"
#include "wait_until.h"

extern "C" {
#include "job_control.h"
#include "job_table.h"
#include "jobs_data.h"
#include "jobs_msc.h"
#include "lane_files.h"
}

namespace fs = std::filesystem;

constexpr uint8_t kNotify = IPS_MSC_FID_FILE_NOTIFY;

// A file that does not exist reads as an empty string, so callers can poll for text before the
// file has been created.
inline std::string readText(const std::string &path)
{
	std::ifstream f(path);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

// How long a job program gets to start or end, even on a loaded machine.
constexpr std::chrono::seconds kJobTimeout{ 10 };

inline bool operator==(const JobsStatusBlob &a, const JobsStatusBlob &b)
{
	return a.version == b.version && a.jobId == b.jobId && a.interface == b.interface &&
	       a.state == b.state;
}

// The casts to int matter: one-byte fields would otherwise be printed as characters.
inline std::ostream &operator<<(std::ostream &o, const JobsStatusBlob &b)
{
	return o << '{' << int(b.version) << ',' << int(b.jobId) << ',' << int(b.interface) << ','
		 << int(b.state) << '}';
}

// Tests put the lane files into a chosen state, send a command through the notification and read
// the files back. Those that launch programs also need startReaper.
class JobsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Checked before anything else, because the loop below deletes the whole content of
		// /usr/libexec.
		ASSERT_IN_MODULE_TEST_NAMESPACE();
		for (const char *dir : { JOBS_DIR, "/usr/libexec" })
			for (auto &e : fs::directory_iterator(dir))
				fs::remove_all(e.path());
		// The directories are emptied first, so initLanes creates every lane entry anew instead of
		// keeping those of the previous test.
		jobsDataReset(3);
		ASSERT_EQ(initMscObjects(jobsData()->mscObj), 0);
		ASSERT_EQ(initLanes(), 0);
		ASSERT_EQ(chdir(JOBS_DIR), 0);	// as the module runs
	}

	// Also runs after a failed ASSERT, which matters because destroying a std::thread that is
	// still joinable terminates the program.
	void TearDown() override { stopReaper(); }

	// Installs a job program of the table from the fixtures.
	void installJob(uint8_t id, const char *fixture = "job_program.sh", mode_t mode = 0755)
	{
		// An id that is not in the table installs nothing and reports no failure.
		for (size_t i = 0; i < jobTableLen; i++) {
			if (jobTable[i].id != id)
				continue;
			fs::copy_file(std::string(ZOQ_JOBS_FIXTURES) + "/" + fixture, jobTable[i].program,
				      fs::copy_options::overwrite_existing);
			ASSERT_EQ(chmod(jobTable[i].program, mode), 0);
		}
	}

	void control(uint8_t id, uint8_t itf, uint8_t cmd, uint8_t version = 1)
	{
		JobsControlBlob b{ version, id, itf, cmd };
		writeRaw("control.1", &b);
	}
	void status(uint8_t id, uint8_t itf, int8_t state)
	{
		JobsStatusBlob b{ 1, id, itf, state };
		writeRaw("status.1", &b);
	}
	JobsStatusBlob status()
	{
		// Starts zeroed, so a missing file reads as version 0 and cannot be taken for the idle
		// record { 1, 0, 0, 0 }.
		JobsStatusBlob b{};
		std::ifstream f(JOBS_DIR "/status.1", std::ios::binary);
		f.read(reinterpret_cast<char *>(&b), sizeof(b));
		return b;
	}
	JobsControlBlob controlBlob()
	{
		JobsControlBlob b{};
		std::ifstream f(JOBS_DIR "/control.1", std::ios::binary);
		f.read(reinterpret_cast<char *>(&b), sizeof(b));
		return b;
	}
	static void writeRaw(const char *name, const void *blob)
	{
		std::ofstream f(std::string(JOBS_DIR "/") + name, std::ios::binary | std::ios::trunc);
		// Both records consist of four one-byte fields, so 4 is the full size of either.
		f.write(static_cast<const char *>(blob), 4);
	}

	// The master's notification of a write to path (control.1 by default).
	modtest::Answer notify(const std::string &path = "control.1")
	{
		return bench.serve(jobsData()->mscObj, kNotify, IPS_MSC_FILE_OID,
				   modtest::Payload().path(path));
	}
	uint8_t command(uint8_t id, uint8_t itf, uint8_t cmd)
	{
		// The control file must be complete before the notification, which makes the module read
		// it.
		control(id, itf, cmd);
		return notify().cec;
	}

	bool laneActive()
	{
		// The idle loop runs on another thread, so the flag is read under its mutex.
		pthread_mutex_lock(&jobsData()->mutexChild);
		bool active = jobsData()->laneActive[JOBS_LANE];
		pthread_mutex_unlock(&jobsData()->mutexChild);
		return active;
	}
	bool jobReady() { return readText(JOBS_DIR "/output.1").find("ready\n") != std::string::npos; }
	// Job programs and tests talk through the lane files: "ready" in output.1 reports the start,
	// "exit <code>" in input.1 requests the end.
	void finishJob(int code) { std::ofstream(JOBS_DIR "/input.1") << "exit " << code; }

	void startReaper() { reaper_ = std::thread(idleLoop); }
	void stopReaper()
	{
		if (!reaper_.joinable())
			return;
		// A job still running is ended while the idle loop can still release its lane; after bExit
		// this wait could not succeed.
		if (laneActive()) {
			finishJob(0);
			EXPECT_TRUE(e2e::waitUntil([this] { return !laneActive(); }, kJobTimeout));
		}
		// The flag is set under the condition's mutex, so a loop that tests it under the same
		// mutex cannot miss the wake-up.
		pthread_mutex_lock(&jobsData()->mutexCond);
		jobsData()->bExit = 1;
		pthread_cond_broadcast(&jobsData()->cond);
		pthread_mutex_unlock(&jobsData()->mutexCond);
		reaper_.join();
	}

	modtest::MscBench bench{ "JOBS", IPS_MID_JOBS };

private:
	std::thread reaper_;
};
