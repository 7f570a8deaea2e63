// Tests that need a running camera session and leave it as they found it,
// on one camera for them all (shared_camera.h): its programs hold no
// privilege and cannot reach the host, its control tool and its status line
// tell what they should, its documents' examples run as written, and a
// second session beside it refuses.
#include "document_blocks.h"
#include "shared_camera.h"
#include "status_lines.h"
#include "wait_until.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

namespace session {
namespace {

namespace fs = std::filesystem;

const char *const kModules[] = { "zoq_ipsm_mbr", "zoq_ipsm_sys", "zoq_ipsm_httpdb",
				 "zoq_ipsm_jobs" };

std::string hex(const std::string &bytes)
{
	std::string h;
	char b[3];
	for (unsigned char c : bytes) {
		snprintf(b, sizeof(b), "%02x", c);
		h += b;
	}
	return h;
}

std::string le16(unsigned v)
{
	return std::string{ char(v & 0xFF), char(v >> 8 & 0xFF) };
}

std::string le32(uint32_t v)
{
	return le16(v & 0xFFFF) + le16(v >> 16);
}

// A file-object payload: 16-bit path length, the path, the data.
std::string filePayload(const std::string &path, const std::string &data = "")
{
	return hex(le16(static_cast<unsigned>(path.size())) + path + data);
}

class Session : public SharedCamera {
protected:
	// Every program of the session runs as its user, without any
	// capability and without a way to gain one.
	void expectUnprivileged(pid_t pid, const std::string &name)
	{
		ASSERT_GT(pid, 0) << name << " was not started";
		auto st = procStatus(pid);
		std::string id = std::to_string(sessionUid());
		std::string ids = id + "\t" + id + "\t" + id + "\t" + id;
		EXPECT_EQ(st["Uid"], ids) << name;
		EXPECT_EQ(st["Gid"], ids) << name;
		EXPECT_EQ(st["Groups"], "") << name;
		for (const char *cap : { "CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb" })
			EXPECT_EQ(st[cap], "0000000000000000") << name << " " << cap;
		EXPECT_EQ(st["NoNewPrivs"], "1") << name;
	}
};

TEST_F(Session, ProgramsRunAsTheSessionUserWithoutAnyCapability)
{
	ASSERT_NE(sessionUid(), 0u);
	expectUnprivileged(simPid(), "zoq_fpga_sim");
	for (const char *m : kModules) {
		expectUnprivileged(pidOf(m), m);
		// nor do they read the user's terminal
		std::error_code ec;
		EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pidOf(m)) + "/fd/0", ec),
			  "/dev/null")
			<< m;
	}
	// and so does a person's shell
	ShellRun r = shell("id -u; grep -E '^(CapEff|NoNewPrivs)' /proc/self/status");
	EXPECT_EQ(r.out, std::to_string(sessionUid()) + "\nCapEff:\t0000000000000000\n"
			 "NoNewPrivs:\t1\n") << r.err;
}

// Sent only once the modules are shown to hold no capability: on the host
// the requests could not do anything but fail.
TEST_F(Session, RebootAndClockRequestsAreRefusedAndDoNotReachTheHost)
{
	for (const char *m : kModules) {
		expectUnprivileged(pidOf(m), m);
		ASSERT_FALSE(HasFailure()) << "not sending a reboot to a privileged module";
	}
	std::string bootId = readHostFile("/proc/sys/kernel/random/boot_id");
	timespec rt0, mono0, rt1, mono1;
	clock_gettime(CLOCK_REALTIME, &rt0);
	clock_gettime(CLOCK_MONOTONIC, &mono0);
	// what the session says from now on (the camera may have been asked
	// for a reboot before)
	const size_t from = sessionLog().size();
	auto saidSince = [&](const std::string &what) {
		return sessionLog().find(what, from) != std::string::npos;
	};

	// the host's own time, so that not even a broken session could move it
	std::string now = hex(le32(static_cast<uint32_t>(time(nullptr))) + le32(0));
	const std::vector<std::string> answers = mscEach({ "1 1 15 7", "2 1 2 6 " + now, "3 1 15 8" });
	EXPECT_NE(answers[0].find("cec 30 (SET_FAILED)"), std::string::npos) << answers[0];
	EXPECT_NE(answers[1].find("cec 30 (SET_FAILED)"), std::string::npos) << answers[1];
	EXPECT_NE(answers[2].find("cec 35 (PME_MODE_FAILED)"), std::string::npos) << answers[2];
	// the module's lines reach the session's log through the supervisor,
	// which may relay them after the answers
	for (const char *said : { "Reboot refused", "Set system time failed(errno:1)" })
		EXPECT_TRUE(e2e::waitUntil([&] { return saidSince(said); }, 30s, kPoll))
			<< said << "\n" << sessionLog().substr(from);
	EXPECT_NE(msc("4 1 1 0").find("cec 0 (SUCCESS)"), std::string::npos)
		<< "the system module still serves requests";

	EXPECT_EQ(readHostFile("/proc/sys/kernel/random/boot_id"), bootId);
	clock_gettime(CLOCK_REALTIME, &rt1);
	clock_gettime(CLOCK_MONOTONIC, &mono1);
	double rtStep = (rt1.tv_sec - rt0.tv_sec) + (rt1.tv_nsec - rt0.tv_nsec) / 1e9;
	double monoStep = (mono1.tv_sec - mono0.tv_sec) + (mono1.tv_nsec - mono0.tv_nsec) / 1e9;
	EXPECT_NEAR(rtStep, monoStep, 0.5) << "the host's clock moved";
}

TEST_F(Session, FileObjectWritesStayInTheSession)
{
	struct Case {
		std::string path;
		const char *answer;
		bool inSession;
	};
	const Case cases[] = {
		{ "/etc/vision-version", "cec 0 (SUCCESS)", true },
		{ "/tmp/zoq-session-probe", "cec 0 (SUCCESS)", true },
		{ "/mnt/user/zoq-session-probe", "cec 0 (SUCCESS)", true },
		{ "/etc/zoq-session-probe", "cec 17 (FILE_OPEN_ERROR)", false },
		{ "/usr/zoq-session-probe", "cec 17 (FILE_OPEN_ERROR)", false },
	};
	std::map<std::string, bool> existed;
	std::map<std::string, std::string> before;
	for (auto &c : cases) {
		existed[c.path] = fs::exists(c.path);
		before[c.path] = readHostFile(c.path);
	}
	// in one entry into the session: the camera's version kept aside, each
	// write and what the session then reads there, the version put back
	const std::string saved = "/tmp/zoq-vision-version.saved";
	std::vector<std::string> commands = { "cp -p /etc/vision-version " + saved };
	unsigned pid = 10;
	for (auto &c : cases) {
		commands.push_back("zoq_fpga_ctl msc-post " + std::to_string(pid++) + " 1 2 127 " +
				   filePayload(c.path, "9.9.9") +
				   " >/dev/null && zoq_fpga_ctl msc-answer any 3000");
		commands.push_back("cat " + c.path);
	}
	commands.push_back("cat " + saved + " >/etc/vision-version && rm " + saved +
			   " /tmp/zoq-session-probe /mnt/user/zoq-session-probe");
	const std::vector<ShellRun> runs = shellEach(commands);
	EXPECT_EQ(runs.front().status, 0) << runs.front().err;
	EXPECT_EQ(runs.back().status, 0) << "the camera's version not put back: " << runs.back().err;
	for (size_t i = 0; i < std::size(cases); i++) {
		const Case &c = cases[i];
		const ShellRun &a = runs[1 + 2 * i], &r = runs[2 + 2 * i];
		EXPECT_EQ(a.status, 0) << c.path << ": " << a.err;
		EXPECT_NE(a.out.find(c.answer), std::string::npos) << c.path << ": " << a.out;
		if (c.inSession) {
			EXPECT_EQ(r.out, "9.9.9") << c.path << ": " << r.err;
		}
		EXPECT_EQ(fs::exists(c.path), existed[c.path]) << c.path;
		EXPECT_EQ(readHostFile(c.path), before[c.path]) << c.path << " changed on the host";
	}
}

TEST_F(Session, JobProgramLoadsThePackagesAndReadsTheFpgaStatus)
{
	// the job program (what was there kept aside, for the tests after
	// this one), then the master prepares job 200 on lane 1 and starts it,
	// each step followed by a read of the control object
	const std::string program = "/usr/libexec/job_sampler_v1.tcl";
	const std::string saved = "/tmp/zoq-job-sampler.saved";
	std::vector<std::string> commands = { "{ ! [ -e " + program + " ] || cp -p " + program + " " +
					      saved + "; } && install -m 0755 "
					      "tests/fixtures/jobs/job_fpga_status.tcl " + program };
	unsigned pid = 20;
	for (char cmd : { '\x01', '\x02' }) {
		std::string ctl = std::string{ '\x01', char(200), '\x01', cmd };
		for (auto post : { "5 2 127 " + filePayload("control.1", ctl),
				   "5 7 127 " + filePayload("control.1") })
			commands.push_back("zoq_fpga_ctl msc-post " + std::to_string(pid++) + " " +
					   post + " >/dev/null && zoq_fpga_ctl msc-answer any 3000");
	}
	const std::vector<ShellRun> steps = shellEach(commands);
	ASSERT_EQ(steps[0].status, 0) << steps[0].err;
	for (size_t i = 1; i < steps.size(); i++) {
		EXPECT_EQ(steps[i].status, 0) << commands[i] << ": " << steps[i].err;
		EXPECT_NE(steps[i].out.find("cec 0 (SUCCESS)"), std::string::npos)
			<< commands[i] << ": " << steps[i].out;
	}
	// its output and the register it read, as the FPGA has it
	std::vector<ShellRun> out;
	e2e::waitUntil(
		[&] {
			out = shellEach({ "cat /mnt/user/jobs/output.1", "zoq_fpga_ctl reg-read 0x1C0" });
			return out[0].out.find("fpga status") != std::string::npos;
		},
		60s, kShellPoll);
	const ShellRun back = shellEach({ "if [ -e " + saved + " ]; then mv " + saved + " " + program +
					  "; else rm " + program + "; fi" }).front();
	EXPECT_EQ(back.status, 0) << "the camera's job program not put back: " << back.err;
	ASSERT_EQ(out[1].status, 0) << out[1].err;
	EXPECT_EQ(out[0].out, "package zoq_pcie_drv 0.0.7\n"
			      "package semver 0.1.1\n"
			      "package posix_mq 0.0.1\n"
			      "package crcsum 0.0.1\n"
			      "env LD_PRELOAD 0\n"
			      "env TCLLIBPATH 0\n"
			      "env ZOQ_FPGA_SIM_SOCKET 0\n"
			      "fpga status " + out[1].out);
}

TEST_F(Session, ControlToolSaysWhatWentWrongInWords)
{
	struct Case {
		std::string command;
		int status;
		std::string says;
	};
	const Case cases[] = {
		{ "msc-answer any 100", 1, "msc-answer: no answer within 100 ms" },
		{ "msc-post 1 32 1 1", 2, "MID must be a number 0..31, not '32'" },
		{ "msc-post 1 0 1", 2, "usage: msc-post [--pll 0..65535] PID MID 0..31" },
		{ "img-force bmp no-such.bmp", 1, "no-such.bmp" },
		{ "reg-read 0x1C1", 2, "OFFSET must be a multiple of 4" },
		{ "frobnicate", 2, "frobnicate: unknown command" },
	};
	std::vector<std::string> commands;
	for (auto &c : cases)
		commands.push_back("zoq_fpga_ctl " + c.command);
	// the manager runs the sample program: it answers every image and gives
	// its buffer back, so more images than buffers all go through
	commands.push_back("for i in 1 2 3 4 5 6; do zoq_fpga_ctl img-post >/dev/null &&"
			   " zoq_fpga_ctl img-result 20000 >/dev/null || exit; done");
	const std::vector<ShellRun> runs = shellEach(commands);
	for (size_t i = 0; i < std::size(cases); i++) {
		EXPECT_EQ(runs[i].status, cases[i].status) << cases[i].command;
		EXPECT_NE(runs[i].err.find(cases[i].says), std::string::npos)
			<< cases[i].command << ": " << runs[i].err;
	}
	EXPECT_EQ(runs.back().status, 0) << runs.back().err;
}

TEST_F(Session, StatusLineShowsResultsThatChangeWhileImagesFlow)
{
	// the lines from now on (earlier tests may have streamed other images)
	const size_t from = sessionLog().size();
	std::set<std::pair<unsigned, unsigned>> seen;	// (MeanGrey, Count)
	std::set<unsigned> counts;
	bool changed = e2e::waitUntil([&] {
		seen.clear();
		counts.clear();
		for (auto &l : statusLines(sessionLog().substr(from))) {
			if (l.rate <= 0 || l.status != 0)
				continue;
			EXPECT_LE(l.held, 4u);
			seen.insert({ l.meanGrey, l.count });
			counts.insert(l.count);
		}
		return seen.size() >= 3 && counts.size() >= 2;
	}, 90s, kPoll);
	EXPECT_TRUE(changed) << "status lines with images flowing: " << seen.size();
	// the blobs the sample program counts: 1 to 4 in its region
	for (unsigned c : counts) {
		EXPECT_GE(c, 1u);
		EXPECT_LE(c, 4u);
	}
	// the same figures through the control tool
	ShellRun r = shell("zoq_fpga_ctl img-last Status=0:UINT Count=10:UINT");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(std::regex_search(r.out, std::regex("\nStatus=0 Count=[1-4]\n"))) << r.out;
}

using SessionLoop = SharedCamera;

TEST_F(SessionLoop, StatusLineNeverShowsAnOlderImagesResultAsCurrent)
{
	const std::string stale = "no result for the newest image";
	// results flow now (the camera is shared: not only in its earlier lines)
	const size_t flowing = sessionLog().size();
	ASSERT_TRUE(e2e::waitUntil(
		[&] {
			for (auto &l : statusLinesFrom(sessionLog(), flowing))
				if (l.values.rfind("Status ", 0) == 0 && l.rate != "0.0")
					return true;
			return false;
		},
		60s))
		<< sessionLog();
	// the manager stops taking images; the FPGA goes on making them (a
	// line comes once its query of the FPGA has ended: seconds apart on a
	// loaded machine)
	const size_t from = sessionLog().size();
	ASSERT_TRUE(stopProgram(pidOf("zoq_ipsm_ipm")));
	ASSERT_TRUE(e2e::waitUntil(
		[&] {
			auto lines = statusLinesFrom(sessionLog(), from);
			return std::count_if(lines.begin(), lines.end(),
					     [&](const Status &l) { return l.values == stale; }) >= 3;
		},
		180s, kPoll))
		<< sessionLog().substr(from);
	// no line after the first without a new result shows values
	bool idle = false;
	for (auto &l : statusLinesFrom(sessionLog(), from)) {
		idle |= l.rate == "0.0";
		if (idle) {
			EXPECT_EQ(l.values, stale) << "rate " << l.rate;
		}
	}
	// and once results come again, they are shown
	const size_t resumed = sessionLog().size();
	ASSERT_TRUE(continueProgram());
	EXPECT_TRUE(e2e::waitUntil([&] { return resultShownSince(sessionLog(), resumed); }, 180s,
				   kPoll))
		<< sessionLog().substr(resumed);
}

// Sessions started in the network namespace where one runs refuse, one after
// the other, each in one line, and each ends at once however many came
// before, more than the backlog (16) of the running session's probe socket
// holds. While the running session's loop is stopped, a probe that finds no
// room there does not wait (its line then names no pid); once the loop goes
// on, it takes the probes, and every refusal names it. The limit here
// leaves room for starting a shell and a sanitized program (and its leak
// check at the exit) on a loaded machine; a start that waits on the first
// session waits until it ends. The first one serves on.
using SessionBeside = SharedCamera;

TEST_F(SessionBeside, EverySessionStartedBesideARunningOneRefusesAtOnce)
{
	constexpr int kMoreThanTheBacklog = 20;
	const std::string net = "--net=/proc/" + std::to_string(session_->pid()) + "/ns/net";
	const std::string named = "camera: another camera session (pid " +
				  std::to_string(session_->pid()) +
				  ") runs in this network namespace; nothing was started\n";
	const std::string unnamed =
		"camera: another camera session runs in this network namespace; nothing was started\n";
	int starts = 0;
	// what a start said, once it ended; empty when it did not end in time
	auto refusal = [&]() -> std::string {
		const std::string name = "other" + std::to_string(++starts);
		SCOPED_TRACE("start " + std::to_string(starts));
		const auto started = std::chrono::steady_clock::now();
		e2e::ChildProcess other(name, "/usr/bin/nsenter",
					{ net, ZOQ_SOURCE_DIR "/scripts/camera-session.sh", ZOQ_BUILD_DIR },
					{}, dir_);
		const std::optional<int> rc = other.wait(30s);
		const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
			std::chrono::steady_clock::now() - started);
		std::cout << name << ": " << took.count() << " ms\n";
		if (!rc)
			other.kill();
		EXPECT_EQ(rc, std::optional<int>(1)) << "still running after " << took.count() << " ms";
		return rc ? other.stderrText() : "";
	};

	ASSERT_TRUE(stopProgram(session_->pid()));
	for (int i = 0; i < kMoreThanTheBacklog; i++) {
		const std::string said = refusal();
		ASSERT_TRUE(said == named || said == unnamed) << said;
	}
	ASSERT_TRUE(continueProgram());
	for (int i = 0; i < kMoreThanTheBacklog; i++) {
		EXPECT_EQ(refusal(), named);
		ASSERT_FALSE(HasFailure());
	}
	EXPECT_TRUE(session_->running());
	ShellRun r = shell("zoq_fpga_ctl stats");
	EXPECT_EQ(r.status, 0) << r.err;
}

// Blocks of a document that begin "# in the camera shell": each runs in the
// session as one script, and every completion code a comment promises
// ("cec 5 (INVALID_PLL)") is in what it printed. The examples change the
// image stream: it is set back to the session's own after them.
class DocumentExamples : public SharedCamera, public ::testing::WithParamInterface<const char *> {};

TEST_P(DocumentExamples, RunAsWritten)
{
	std::string doc = readHostFile(std::string(ZOQ_SOURCE_DIR "/") + GetParam());
	auto blocks = session::cameraShellBlocks(doc);
	ASSERT_FALSE(blocks.empty()) << "no example block in " << GetParam();
	std::vector<std::string> scripts;
	for (auto &b : blocks)
		scripts.push_back("set -e\n" + b);
	// the session's stream: ZOQ_IMG_RATE (its default, 5) of the blobs
	scripts.push_back("zoq_fpga_ctl img-stream 5 blobs");
	const std::vector<ShellRun> runs = shellEach(scripts);
	std::regex promise("cec [0-9]+ \\([A-Z_]+\\)");
	for (size_t i = 0; i < blocks.size(); i++) {
		const std::string &b = blocks[i];
		const ShellRun &r = runs[i];
		EXPECT_EQ(r.status, 0) << b << "\n---- stdout\n" << r.out << "---- stderr\n" << r.err;
		for (std::sregex_iterator m(b.begin(), b.end(), promise), end; m != end; ++m)
			EXPECT_NE(r.out.find(m->str()), std::string::npos)
				<< m->str() << " promised, got\n" << r.out;
	}
	EXPECT_EQ(runs.back().status, 0) << "the stream not set back: " << runs.back().err;
}

INSTANTIATE_TEST_SUITE_P(Docs, DocumentExamples,
			 ::testing::Values("README.md", "platform/fpga/SIMULATOR.md"),
			 [](const auto &info) {
				 return std::string(info.param).find("README") == 0 ? "Readme"
										    : "SimulatorNotes";
			 });

} // namespace
} // namespace session
