// Lane files and the file object's notification.
#include "jobs_fixture.h"

// SetUp has already run initLanes on an empty directory, so this test only inspects the result.
TEST_F(JobsTest, InitLanesCreatesMissingEntriesWithTheirModes)
{
	struct stat sb;
	for (const char *f : { "control.1", "status.1", "input.1", "output.1" }) {
		ASSERT_EQ(stat((std::string(JOBS_DIR "/") + f).c_str(), &sb), 0) << f;
		EXPECT_TRUE(S_ISREG(sb.st_mode)) << f;
		// The mask removes the file type bits. The modes must be exact whatever the umask: with
		// 022, a plain create would leave 0644.
		EXPECT_EQ(sb.st_mode & 07777, 0666u) << f;
	}
	ASSERT_EQ(stat(JOBS_DIR "/staging.1", &sb), 0);
	EXPECT_TRUE(S_ISDIR(sb.st_mode));
	EXPECT_EQ(sb.st_mode & 07777, 0777u);
	EXPECT_EQ(status(), (JobsStatusBlob{ 1, 0, 0, 0 }));
	JobsControlBlob c = controlBlob();
	EXPECT_EQ(c.version, 1);
	EXPECT_EQ(c.command, 0);
	EXPECT_EQ(fs::file_size(JOBS_DIR "/input.1"), 0u);
}

// The second initLanes stands for a restart. It must keep the contents of existing entries,
// including files inside the staging directory.
TEST_F(JobsTest, ExistingLaneEntriesSurviveARestart)
{
	control(200, 1, 2);
	status(200, 1, 5);
	std::ofstream(JOBS_DIR "/input.1") << "payload";
	std::ofstream(JOBS_DIR "/staging.1/kept") << "x";
	ASSERT_EQ(initLanes(), 0);
	EXPECT_EQ(controlBlob().jobId, 200);
	EXPECT_EQ(status(), (JobsStatusBlob{ 1, 200, 1, 5 }));
	EXPECT_EQ(readText(JOBS_DIR "/input.1"), "payload");
	EXPECT_TRUE(fs::exists(JOBS_DIR "/staging.1/kept"));
}

// A status file without a full record cannot be used, so the command is not carried out. The file
// is replaced by a valid record with state -2, from which later commands can start.
TEST_F(JobsTest, EmptyStatusIsRewrittenAsErrorAndAnsweredInternal)
{
	std::ofstream(JOBS_DIR "/status.1", std::ios::trunc).close();
	control(1, 1, JOBS_CMD_PREPARE);
	EXPECT_EQ(notify().cec, IPS_MSC_CEC_JOB_INTERNAL);
	EXPECT_EQ(status(), (JobsStatusBlob{ 1, 0, 0, -2 }));
}

// Job 4 and interface 1 of the foreign record are dropped as well, since fields of another version
// cannot be relied on.
TEST_F(JobsTest, StatusOfAnotherVersionIsMarkedError)
{
	JobsStatusBlob v2{ 2, 4, 1, 0 };
	writeRaw("status.1", &v2);
	control(1, 1, JOBS_CMD_PREPARE);
	EXPECT_EQ(notify().cec, IPS_MSC_CEC_JOB_INTERNAL);
	EXPECT_EQ(status(), (JobsStatusBlob{ 1, 0, 0, -2 }));
}

TEST_F(JobsTest, ControlOfAnotherVersionIsIgnored)
{
	// With the program installed, PREPARE would succeed if the version were accepted, so the
	// unchanged status shows that the control was not acted on.
	installJob(1);
	status(5, 1, -9);
	control(1, 1, JOBS_CMD_PREPARE, 2);
	EXPECT_EQ(notify().cec, IPS_MSC_CEC_JOB_INTERNAL);
	EXPECT_EQ(status(), (JobsStatusBlob{ 1, 5, 1, -9 }));
}

// Only the state changes, to -4; job 5 and interface 1 stay, because the status itself was
// readable.
TEST_F(JobsTest, MissingControlRecordsUnreadableControl)
{
	status(5, 1, 0);
	fs::remove(JOBS_DIR "/control.1");
	EXPECT_EQ(notify().cec, IPS_MSC_CEC_JOB_INTERNAL);
	EXPECT_EQ(status(), (JobsStatusBlob{ 1, 5, 1, -4 }));
}

// Only the exact relative name "control.1" triggers; the absolute path of the same file does not.
// The last notification shows that the control was valid all along.
TEST_F(JobsTest, NotificationsOfOtherFilesTriggerNothing)
{
	installJob(1);
	control(1, 1, JOBS_CMD_PREPARE);
	for (const char *path : { "input.1", "/mnt/user/jobs/control.1", "control.2", "Control.1",
				  "control.1x", "control", "staging.1/control.1" }) {
		modtest::Answer a = notify(path);
		EXPECT_EQ(a.cec, 0) << path;
		EXPECT_EQ(status(), (JobsStatusBlob{ 1, 0, 0, 0 })) << path;
	}
	EXPECT_EQ(notify("control.1").cec, 0);
	EXPECT_EQ(status(), (JobsStatusBlob{ 1, 1, 1, 3 }));
}

TEST_F(JobsTest, MasterWritesControlThroughTheFileObjectRelativeToTheJobsDirectory)
{
	// The four payload bytes after the path are version 1, job 7, interface 2 and command 1, which
	// is PREPARE, hence state 3 at the end. The relative path resolves because SetUp changes into
	// the jobs directory.
	installJob(7);
	modtest::Answer w = bench.serve(jobsData()->mscObj, IPS_MSC_FID_OBJ_STD_W, IPS_MSC_FILE_OID,
					modtest::Payload().path("control.1").u8(1).u8(7).u8(2).u8(1));
	ASSERT_EQ(w.cec, 0);
	EXPECT_EQ(controlBlob().interface, 2);
	EXPECT_EQ(notify().cec, 0);
	EXPECT_EQ(status(), (JobsStatusBlob{ 1, 7, 2, 3 }));
}

// States 5 (running) and 3 (ready) fall back to 0, while the error -9 is kept so that it can still
// be read. The control is cleared in each case.
TEST_F(JobsTest, CleanLaneResetsControlAndARunningState)
{
	struct Case {
		int8_t before, after;
	} cases[] = { { 5, 0 }, { 3, 0 }, { 0, 0 }, { -9, -9 } };
	for (const Case &c : cases) {
		control(200, 1, 2);
		status(200, 1, c.before);
		EXPECT_EQ(clean_lane_state(JOBS_LANE), 0);
		EXPECT_EQ(controlBlob().command, 0);
		EXPECT_EQ(controlBlob().jobId, 0);
		EXPECT_EQ(status().state, c.after) << int(c.before);
	}
}

// The file helpers refuse with 1, whereas the trigger answers with a code meant for the master.
TEST_F(JobsTest, LaneZeroIsRefused)
{
	JobsControlBlob c{};
	JobsStatusBlob s{ 1, 0, 0, 0 };
	EXPECT_EQ(read_control_blob(0, &c), 1);
	EXPECT_EQ(read_status_blob(0, &s), 1);
	EXPECT_EQ(write_status_blob(0, &s), 1);
	EXPECT_EQ(control_trigger(0, HOT), IPS_MSC_CEC_JOB_INTERNAL);
}
