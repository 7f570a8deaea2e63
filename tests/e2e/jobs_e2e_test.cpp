// The jobs module as a process beside the broker, against the simulated
// FPGA: the master drives lane 1 through the file object, job programs run
// and are reaped, and a lane left started is resumed at the next start.
// Runs in the namespaces of tests/sys/in-module-ns (tmpfs /mnt/user/jobs and
// /usr/libexec).
#include "camera.h"
#include "module_messages.h"
#include "queue_probe.h"
#include "wait_until.h"
#include "module_test_ns.h"

#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern "C" {
#include "ips_msg.h"
#include "msc_protocol.h"
}

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// Drives the jobs process over its two interfaces, MSC file-object requests to module 5 and the
// lane files on disk. The fixture empties the directories, installs a fixture script as the job
// programs and starts the broker; each test then starts the jobs module, some after planting
// control.1 and status.1 to imitate an earlier run. A command is a write of control.1 followed by
// a notify, and its effect is seen in status.1 and in what the job program writes to output.1.
constexpr uint8_t kMid = 5;
const std::string kLane = "/mnt/user/jobs/";

// A file that cannot be opened gives an empty vector, so a comparison with the expected bytes
// fails without a separate check.
std::vector<uint8_t> fileBytes(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void putBytes(const std::string &path, const std::vector<uint8_t> &b)
{
	// The temporary stream closes at the end of the statement, so the bytes are in the file before
	// a module started next reads it.
	std::ofstream(path, std::ios::binary | std::ios::trunc)
		.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// File-object payload: 16-bit path length, path, then the data.
std::vector<uint8_t> filePayload(const std::string &path, const std::vector<uint8_t> &data = {})
{
	// The length goes low byte first: "control.1" has 9 characters and gives 09 00, so a command
	// with its 4 data bytes makes a payload of 2 + 9 + 4 = 15 bytes.
	std::vector<uint8_t> p{ uint8_t(path.size()), uint8_t(path.size() >> 8) };
	p.insert(p.end(), path.begin(), path.end());
	p.insert(p.end(), data.begin(), data.end());
	return p;
}

// How long a job program gets to answer, and how often it is looked at.
constexpr auto kJobTime = kMustCome;
constexpr auto kJobPoll = 10ms;

class JobsCamera : public Camera {
protected:
	void SetUp() override
	{
		// This check has to come first, because the loop below deletes everything in both
		// directories.
		ASSERT_IN_MODULE_TEST_NAMESPACE();
		for (const char *d : { "/mnt/user/jobs", "/usr/libexec" })
			for (auto &e : fs::directory_iterator(d))
				fs::remove_all(e.path());
		// Both programs must be in place before a test starts the jobs module, which may resume a
		// lane at once.
		installJob("job_upload_vp_snapshot_v1.tcl");
		installJob("job_sampler_v1.tcl");
		Camera::SetUp();
		// A fatal assertion in the base SetUp only returns from that function, so the failure has
		// to be tested here before a broker is started on a camera that is not there.
		if (HasFatalFailure())
			return;
		mbr = &startModule("mbr", ZOQ_E2E_MBR, { "5" });
	}

	// Puts the same fixture script under the given program name and makes it executable, so jobs
	// with different ids behave alike and are steered through input.1.
	void installJob(const std::string &name)
	{
		fs::copy_file(ZOQ_E2E_JOBS_FIXTURES "/job_program.sh", "/usr/libexec/" + name,
			      fs::copy_options::overwrite_existing);
		fs::permissions("/usr/libexec/" + name, fs::perms(0755));
	}

	// Returns only after the broker has logged the registration or the time is up; before that the
	// broker answers requests to module 5 itself with a completion code. The check is an EXPECT
	// because a fatal assertion cannot be used in a function that returns a value.
	ChildProcess &startJobs()
	{
		ChildProcess &p = startModule("jobs", ZOQ_E2E_JOBS, { "5" });
		EXPECT_TRUE(mbr->waitForStderr("IPSM 5 has been successfully registered", kMustCome));
		return p;
	}

	// The master writes control.1 through the file object and notifies.
	uint8_t command(uint8_t id, uint8_t itf, uint8_t cmd)
	{
		// Storing the four bytes must succeed even for a command that will be refused; the verdict
		// comes with the notify, whose completion code is returned to the caller.
		MscReply w = msc(kMid, IPS_MSC_FID_OBJ_STD_W, IPS_MSC_FILE_OID,
				 filePayload("control.1", { 1, id, itf, cmd }));
		EXPECT_EQ(w.rc, 0);
		EXPECT_EQ(w.hdr.cec, 0);
		MscReply n = msc(kMid, IPS_MSC_FID_FILE_NOTIFY, IPS_MSC_FILE_OID,
				 filePayload("control.1"));
		EXPECT_EQ(n.rc, 0);
		return n.hdr.cec;
	}
	// The master reads status.1 through the file object.
	std::vector<uint8_t> status()
	{
		MscReply r = msc(kMid, IPS_MSC_FID_OBJ_STD_R, IPS_MSC_FILE_OID, filePayload("status.1"));
		EXPECT_EQ(r.hdr.cec, 0);
		// Cuts the payload to the length given in the header, so that callers can compare the
		// whole vector.
		r.payload.resize(r.hdr.pll);
		return r.payload;
	}
	// Looks for the line the job program writes once it runs. A missing output.1 reads as empty
	// text and counts as not ready, so this can be polled from the start.
	bool jobReady()
	{
		std::ifstream f(kLane + "output.1");
		std::stringstream s;
		s << f.rdbuf();
		return s.str().find("ready\n") != std::string::npos;
	}

	ChildProcess *mbr = nullptr;
};

TEST_F(JobsCamera, StartCreatesTheLaneAndRegisters)
{
	ChildProcess &jobs = startJobs();
	EXPECT_TRUE(jobs.waitForStdout("IPS Module JOBS[5] Version: 5.0.0 OP", kMustCome));
	EXPECT_NE(jobs.stdoutText().find("IPS Module JOBS[5] Logging Level: 5"), std::string::npos);
	EXPECT_EQ(fileBytes(kLane + "control.1"), (std::vector<uint8_t>{ 1, 0, 0, 0 }));
	EXPECT_EQ(status(), (std::vector<uint8_t>{ 1, 0, 0, 0 }));
	EXPECT_TRUE(fs::is_directory(kLane + "staging.1"));
	EXPECT_TRUE(fs::exists(kLane + "input.1"));
}

TEST_F(JobsCamera, MasterPreparesStartsAndSeesTheFailedJob)
{
	startJobs();
	// The input is emptied before the job starts, so the program gets nothing to act on until the
	// test writes "exit 3" below.
	putBytes(kLane + "input.1", {});
	ASSERT_EQ(command(1, 1, 1), 0);
	EXPECT_EQ(status(), (std::vector<uint8_t>{ 1, 1, 1, 3 }));
	ASSERT_EQ(command(1, 1, 2), 0);
	EXPECT_EQ(status(), (std::vector<uint8_t>{ 1, 1, 1, 4 }));
	ASSERT_TRUE(waitUntil([this] { return jobReady(); }, kJobTime, kJobPoll));
	// While the program runs, a second start is refused as not ready. Command 32 is invalid for
	// job 1, though job 200 accepts it in the sampler test.
	EXPECT_EQ(command(1, 1, 2), IPS_MSC_CEC_JOB_NOT_READY);
	EXPECT_EQ(command(1, 1, 32), IPS_MSC_CEC_JOB_INVALID_COMMAND);

	std::ofstream(kLane + "input.1") << "exit 3";
	// The program ends on its own time, so the status is polled until its last byte goes from the
	// running job's value to 0xF7.
	EXPECT_TRUE(waitUntil([this] { return status() == std::vector<uint8_t>{ 1, 1, 1, 0xF7 }; },
			      kJobTime, kJobPoll));
}

TEST_F(JobsCamera, SamplerIsStoppedOnRequest)
{
	startJobs();
	ASSERT_EQ(command(200, 1, 1), 0);
	ASSERT_EQ(command(200, 1, 2), 0);
	ASSERT_TRUE(waitUntil([this] { return jobReady(); }, kJobTime, kJobPoll));
	EXPECT_EQ(command(200, 1, 32), 0);
	EXPECT_TRUE(waitUntil(
		[] {
			std::ifstream f(kLane + "output.1");
			std::stringstream s;
			s << f.rdbuf();
			return s.str().find("stopped\n") != std::string::npos;
		},
		kJobTime, kJobPoll));
	// the program is reaped: a second stop finds the lane idle
	EXPECT_TRUE(waitUntil(
		[this] { return command(200, 1, 32) == IPS_MSC_CEC_JOB_WRONG_BUSY_STATE; }, kJobTime,
		kJobPoll));
}

TEST_F(JobsCamera, StartedLaneIsResumedAtTheNextStart)
{
	// Planted before the module starts, these files look like a lane whose job 200 was started and
	// had not ended. No command is sent, so a "ready" line can only come from the module resuming
	// the job.
	putBytes(kLane + "control.1", { 1, 200, 1, 2 });
	putBytes(kLane + "status.1", { 1, 200, 1, 5 });
	startJobs();
	ASSERT_TRUE(waitUntil([this] { return jobReady(); }, kJobTime, kJobPoll));
	EXPECT_EQ(status(), (std::vector<uint8_t>{ 1, 200, 1, 5 }));
	std::ofstream(kLane + "input.1") << "exit 0";
}

TEST_F(JobsCamera, EndedLaneIsResetAtTheNextStart)
{
	putBytes(kLane + "control.1", { 1, 200, 1, 2 });
	putBytes(kLane + "status.1", { 1, 200, 1, 0xF7 });
	startJobs();
	// Unlike the resumed lane, status 0xF7 marks an ended job: control.1 is reset so the old start
	// command does not run again, while status.1 keeps the result for the master to read.
	EXPECT_EQ(fileBytes(kLane + "control.1"), (std::vector<uint8_t>{ 1, 0, 0, 0 }));
	EXPECT_EQ(status(), (std::vector<uint8_t>{ 1, 200, 1, 0xF7 }));
	EXPECT_FALSE(jobReady());
}

TEST_F(JobsCamera, ExitRemovesTheQueue)
{
	ChildProcess &jobs = startJobs();
	EXPECT_TRUE(stopAll());
	EXPECT_EQ(jobs.wait(1s), 0);
	EXPECT_NE(jobs.stdoutText().find("IPS Module JOBS[5] exit"), std::string::npos);
	EXPECT_TRUE(queueprobe::missing(IPS_MQ_NAME_RX_JOBS));
}

TEST_F(JobsCamera, FailedUnregisterAtExitEndsTheProcessNamingTheStep)
{
	ChildProcess &jobs = startJobs();
	exitWithBrokerJammed(*mbr, IPS_MQ_NAME_RX_JOBS);

	EXPECT_EQ(jobs.wait(kMustCome), 1);
	EXPECT_NE(jobs.stderrText().find("Terminate Process: ipsModuleUnregister"),
		  std::string::npos);
	// The normal exit line must be absent, as the process ends at the failed unregister step with
	// status 1.
	EXPECT_EQ(jobs.stdoutText().find("IPS Module JOBS[5] exit"), std::string::npos);
	mbr->kill();
}

} // namespace
