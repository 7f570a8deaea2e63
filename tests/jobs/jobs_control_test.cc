// Job commands, launching and reaping with real job programs.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <set>

#include "jobs_fixture.h"

// A program is installed for each table entry, and each entry's id and interface are then written
// to the control file, from which job_lookup must find that entry's position again.
TEST_F(JobsTest, LookupFindsEachTableEntryByIdAndInterface)
{
	for (size_t i = 0; i < jobTableLen; i++)
		installJob(jobTable[i].id);
	for (size_t i = 0; i < jobTableLen; i++) {
		control(jobTable[i].id, jobTable[i].interface, JOBS_CMD_PREPARE);
		// Preset to 99, so a lookup that answers 0 without storing a position already fails the
		// comparison at i = 0.
		size_t index = 99;
		ASSERT_EQ(job_lookup(JOBS_LANE, &index), 0) << i;
		EXPECT_EQ(index, i);
	}
	// These two checks pin entries by position, so reordering the table breaks them even when the
	// loop above still passes.
	EXPECT_EQ(jobTable[8].stoppable, 1);
	EXPECT_STREQ(jobTable[7].program, "/usr/libexec/job_finish_vp_tx_v1.tcl");
}

// Each case writes a command and compares the whole status record. A refusal also clears job and
// interface: job 1 with interface 2 gives { 1, 0, 0, JOBS_STATE_NO_INTERFACE }, while job 7
// accepts interface 2 and is recorded as ready.
TEST_F(JobsTest, PrepareRecordsReadyOrTheReasonForRefusal)
{
	installJob(1);
	installJob(7);
	installJob(2, "job_program.sh", 0644);	// not executable
	// A directory normally has its execute bits set, so a test of those bits alone would accept
	// it; the program must also be a file.
	fs::create_directory("/usr/libexec/job_start_vp_tx_v1.tcl");	// id 4: a directory
	struct Case {
		uint8_t id, itf;
		JobsStatusBlob expect;
	} cases[] = {
		{ 7, 2, { 1, 7, 2, JOBS_STATE_READY } },
		{ 1, 1, { 1, 1, 1, JOBS_STATE_READY } },
		{ 1, 2, { 1, 0, 0, JOBS_STATE_NO_INTERFACE } },
		{ 9, 1, { 1, 0, 0, JOBS_STATE_NO_JOB } },
		{ 3, 1, { 1, 0, 0, JOBS_STATE_NO_PROGRAM } },	// missing program
		{ 2, 1, { 1, 0, 0, JOBS_STATE_NO_PROGRAM } },
		{ 4, 1, { 1, 0, 0, JOBS_STATE_NO_PROGRAM } },
	};
	for (const Case &c : cases) {
		// Back to idle, so that each result comes from its own command and not from the state the
		// previous case left.
		status(0, 0, 0);
		// The answer is 0 even for a refused PREPARE; only the status file carries the reason.
		EXPECT_EQ(command(c.id, c.itf, JOBS_CMD_PREPARE), 0) << int(c.id) << "/" << int(c.itf);
		EXPECT_EQ(status(), c.expect) << int(c.id) << "/" << int(c.itf);
	}
}

// Here the refusal is carried by the answer code alone, and the status must stay as it was. The
// same command can be refused for different states, so each case names the state it starts from.
TEST_F(JobsTest, RefusedCommandsAnswerTheirCodes)
{
	installJob(1);
	struct Case {
		uint8_t cmd;
		int8_t state;
		uint8_t cec;
	} cases[] = {
		{ JOBS_CMD_NONE, 0, IPS_MSC_CEC_JOB_INVALID_COMMAND },
		{ 16, 0, IPS_MSC_CEC_JOB_INVALID_COMMAND },
		{ 17, 0, IPS_MSC_CEC_JOB_INVALID_COMMAND },
		{ 99, 0, IPS_MSC_CEC_JOB_INVALID_COMMAND },
		{ JOBS_CMD_START, 0, IPS_MSC_CEC_JOB_NOT_READY },
		{ JOBS_CMD_START, -9, IPS_MSC_CEC_JOB_NOT_READY },
		{ JOBS_CMD_PREPARE, 5, IPS_MSC_CEC_JOB_INTERNAL },	// running state, no job
		{ JOBS_CMD_STOP, 3, IPS_MSC_CEC_JOB_WRONG_BUSY_STATE },	// stop while idle
	};
	for (const Case &c : cases) {
		// The record written here is the one expected back after the command, so a refusal that
		// touched the status in any field would show.
		status(1, 1, c.state);
		EXPECT_EQ(command(1, 1, c.cmd), c.cec) << int(c.cmd) << " in " << int(c.state);
		EXPECT_EQ(status(), (JobsStatusBlob{ 1, 1, 1, c.state })) << int(c.cmd);
	}
	EXPECT_FALSE(laneActive());
}

TEST_F(JobsTest, StartLaunchesTheProgramWithItsLaneEnvironment)
{
	installJob(1);
	// The idle loop must be running for the later waits, since the lane is expected to become
	// inactive once the program has ended.
	startReaper();
	ASSERT_EQ(command(1, 1, JOBS_CMD_PREPARE), 0);
	ASSERT_EQ(command(1, 1, JOBS_CMD_START), 0);
	// Checked straight after the answer and before any wait: the launched state must already be
	// recorded when START returns.
	EXPECT_EQ(status(), (JobsStatusBlob{ 1, 1, 1, JOBS_STATE_LAUNCHED }));
	EXPECT_TRUE(laneActive());
	// The output is read only after "ready" has appeared, as an earlier read could catch a partly
	// written list.
	ASSERT_TRUE(e2e::waitUntil([this] { return jobReady(); }, kJobTimeout));

	// Lines are compared as a set, because the order of environment variables is not fixed. The
	// match is exact, so a variable inherited from the test process fails it just as a missing one
	// does.
	std::istringstream out(readText(JOBS_DIR "/output.1"));
	std::set<std::string> lines;
	for (std::string l; std::getline(out, l);)
		if (l.rfind("PWD=", 0) != 0)	// the shell's own
			lines.insert(l);
	EXPECT_EQ(lines, (std::set<std::string>{
				 "argc=1", "arg1=1", "ready",
				 "IPSM_JOBS_CONTROL=/mnt/user/jobs/control.1",
				 "IPSM_JOBS_STATUS=/mnt/user/jobs/status.1",
				 "IPSM_JOBS_INPUT=/mnt/user/jobs/input.1",
				 "IPSM_JOBS_OUTPUT=/mnt/user/jobs/output.1",
				 "IPSM_JOBS_STAGING=/mnt/user/jobs/staging.1",
				 "IPSM_JOBS_LANE=1" }));

	// running: the state is no longer ready, and the lane is busy
	EXPECT_EQ(command(1, 1, JOBS_CMD_START), IPS_MSC_CEC_JOB_NOT_READY);
	EXPECT_EQ(command(1, 1, JOBS_CMD_PREPARE), IPS_MSC_CEC_JOB_WRONG_BUSY_STATE);

	finishJob(0);
	ASSERT_TRUE(e2e::waitUntil([this] { return !laneActive(); }, kJobTimeout));
	EXPECT_EQ(status().state, JOBS_STATE_LAUNCHED);	// a clean end leaves the program's state
}

// START answers 0 in both cases and the failure only shows later in the status. The first program
// is told to exit with 3; the second is given code 0, so its failure has to come from the program
// file itself.
TEST_F(JobsTest, FailedProgramsLeaveFailedJob)
{
	struct Case {
		const char *fixture;
		int exitCode;
	} cases[] = { { "job_program.sh", 3 }, { "job_broken_interpreter.sh", 0 } };
	startReaper();
	for (const Case &c : cases) {
		installJob(5, c.fixture);
		// Clears the FAILED_JOB of the previous round, which would otherwise satisfy the wait
		// below before this job had failed.
		status(0, 0, 0);
		// Written before the launch, so the program finds its exit command waiting and no
		// finishJob is needed.
		std::ofstream(JOBS_DIR "/input.1", std::ios::trunc) << "exit " << c.exitCode;
		ASSERT_EQ(command(5, 1, JOBS_CMD_PREPARE), 0) << c.fixture;
		ASSERT_EQ(command(5, 1, JOBS_CMD_START), 0) << c.fixture;
		EXPECT_TRUE(e2e::waitUntil([this] { return !laneActive(); }, kJobTimeout)) << c.fixture;
		// Waited for separately, so the test does not depend on whether the lane is released
		// before or after the state is written.
		EXPECT_TRUE(e2e::waitUntil(
			[this] { return status().state == JOBS_STATE_FAILED_JOB; }, kJobTimeout))
			<< c.fixture << " " << status();
		EXPECT_EQ(status().jobId, 5);
	}
}

// Job 1 is not stoppable: STOP is refused and the program keeps running until finishJob. Job 200
// is stoppable and gets no exit command, so STOP is what ends it.
TEST_F(JobsTest, StopSignalsOnlyAStoppableRunningJob)
{
	installJob(1);
	installJob(200);
	startReaper();

	ASSERT_EQ(command(1, 1, JOBS_CMD_PREPARE), 0);
	ASSERT_EQ(command(1, 1, JOBS_CMD_START), 0);
	ASSERT_TRUE(e2e::waitUntil([this] { return jobReady(); }, kJobTimeout));
	EXPECT_EQ(command(1, 1, JOBS_CMD_STOP), IPS_MSC_CEC_JOB_INVALID_COMMAND);
	EXPECT_TRUE(laneActive());
	finishJob(0);
	ASSERT_TRUE(e2e::waitUntil([this] { return !laneActive(); }, kJobTimeout));

	// Both files still hold the first job's text. An old "exit 0" could end the second job early,
	// and an old "ready" would satisfy jobReady before it had started.
	for (const char *f : { JOBS_DIR "/input.1", JOBS_DIR "/output.1" })
		std::ofstream(f, std::ios::trunc).close();
	status(0, 0, 0);
	ASSERT_EQ(command(200, 1, JOBS_CMD_PREPARE), 0);
	ASSERT_EQ(command(200, 1, JOBS_CMD_START), 0);
	ASSERT_TRUE(e2e::waitUntil([this] { return jobReady(); }, kJobTimeout));
	EXPECT_EQ(command(200, 1, JOBS_CMD_STOP), 0);
	EXPECT_TRUE(e2e::waitUntil([this] { return !laneActive(); }, kJobTimeout));
	// The program writes this line itself, which shows that it handled the signal and ended in its
	// own way instead of being killed.
	EXPECT_NE(readText(JOBS_DIR "/output.1").find("stopped\n"), std::string::npos)
		<< readText(JOBS_DIR "/output.1");
	EXPECT_EQ(status().state, JOBS_STATE_LAUNCHED);	// the program ended cleanly
}

// The status names job 1 while the control asks to stop job 200. The command is answered with 0,
// and the mismatch is recorded as an error under the requested id, 200.
TEST_F(JobsTest, StopOfAJobOtherThanTheStatusOneIsAnError)
{
	installJob(200);
	status(1, 1, 3);
	EXPECT_EQ(command(200, 1, JOBS_CMD_STOP), 0);
	EXPECT_EQ(status(), (JobsStatusBlob{ 1, 200, 1, JOBS_STATE_ERROR }));
}

// Four restarts, each from a control and status pair written directly, as an earlier run would
// have left them. Only START together with a running state launches the program again.
TEST_F(JobsTest, ColdStartResumesAStartedJobAndResetsEverythingElse)
{
	installJob(200);
	startReaper();

	control(200, 1, JOBS_CMD_START);
	status(200, 1, 5);
	EXPECT_EQ(control_trigger(JOBS_LANE, COLD), 0);
	EXPECT_TRUE(laneActive());
	ASSERT_TRUE(e2e::waitUntil([this] { return jobReady(); }, kJobTimeout));
	EXPECT_EQ(status(), (JobsStatusBlob{ 1, 200, 1, 5 }));	// no "launched" on resume
	finishJob(0);
	ASSERT_TRUE(e2e::waitUntil([this] { return !laneActive(); }, kJobTimeout));

	// A job that had already failed is not started again: the control is cleared, but the failure
	// stays readable in the status.
	control(200, 1, JOBS_CMD_START);
	status(200, 1, JOBS_STATE_FAILED_JOB);
	EXPECT_EQ(control_trigger(JOBS_LANE, COLD), 0);
	EXPECT_FALSE(laneActive());
	EXPECT_EQ(controlBlob().command, 0);
	EXPECT_EQ(controlBlob().jobId, 0);
	EXPECT_EQ(status(), (JobsStatusBlob{ 1, 200, 1, JOBS_STATE_FAILED_JOB }));

	// A prepared job does not survive a cold start; both control and status go back to idle and
	// PREPARE has to be sent again.
	control(200, 1, JOBS_CMD_PREPARE);
	status(200, 1, 3);
	EXPECT_EQ(control_trigger(JOBS_LANE, COLD), 0);
	EXPECT_EQ(controlBlob().command, 0);
	EXPECT_EQ(status(), (JobsStatusBlob{ 1, 0, 0, 0 }));

	// Without a pending command nothing is reset, not even for id 9, which PREPARE refuses as an
	// unknown job.
	control(9, 1, JOBS_CMD_NONE);
	status(9, 1, 3);
	EXPECT_EQ(control_trigger(JOBS_LANE, COLD), 0);
	EXPECT_EQ(controlBlob().jobId, 9);
	EXPECT_EQ(status(), (JobsStatusBlob{ 1, 9, 1, 3 }));
}

// No program is installed, and SetUp has emptied /usr/libexec, so the resume finds nothing to run.
// It returns -1 and replaces the running state with the reason.
TEST_F(JobsTest, ColdResumeOfAVanishedProgramFails)
{
	control(200, 1, JOBS_CMD_START);
	status(200, 1, 5);
	EXPECT_EQ(control_trigger(JOBS_LANE, COLD), -1);
	EXPECT_EQ(status().state, JOBS_STATE_NO_PROGRAM);
}

TEST_F(JobsTest, FailedVforkLeavesTheLaunchFailureStateNotLaunched)
{
	installJob(1);
	// PREPARE runs in the test process, so the status is ready and START gets as far as creating
	// the process.
	ASSERT_EQ(command(1, 1, JOBS_CMD_PREPARE), 0);
	control(1, 1, JOBS_CMD_START);
	const uid_t nobody = 65534;
	for (const char *f : { JOBS_DIR "/control.1", JOBS_DIR "/status.1" })
		ASSERT_EQ(chown(f, nobody, nobody), 0);

	// A process of an unprivileged user at its process limit cannot fork.
	pid_t pid = fork();
	// The child changes user, so the limit and the lost rights stay out of the test process.
	// RLIMIT_NPROC counts the processes of a user, and the child itself already uses up the one
	// allowed.
	if (pid == 0) {
		rlimit one{ 1, 1 };
		// The group goes first, because after setuid the process may no longer change it. Exit
		// code 100 keeps a failed preparation apart from the expected 0xff.
		if (setgid(nobody) || setuid(nobody) || setrlimit(RLIMIT_NPROC, &one))
			_exit(100);
		// An exit status holds eight bits, so -1 arrives as 255. _exit skips the exit handlers and
		// buffered output inherited from the test program.
		_exit(control_trigger(JOBS_LANE, HOT) & 0xff);
	}
	int ws = 0;
	ASSERT_EQ(waitpid(pid, &ws, 0), pid);
	ASSERT_TRUE(WIFEXITED(ws));
	EXPECT_EQ(WEXITSTATUS(ws), 0xff);	// -1: failed, reason in the status
	EXPECT_EQ(status(), (JobsStatusBlob{ 1, 1, 1, JOBS_STATE_ERROR }));
}
