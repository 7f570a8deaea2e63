// "PME Mode" against a private D-Bus daemon with a stand-in for systemd.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "sys_fixture.h"

namespace {

// A child process whose standard output the test reads line by line.
class Child {
public:
	// Starts argv[0], which must be a full path because execv does not search PATH. If the pipe
	// cannot be made, pid_ stays -1 and out_ null, so line() returns "" and the destructor has
	// nothing to release.
	Child(std::vector<std::string> argv)
	{
		int fds[2];
		if (pipe(fds))
			return;
		pid_ = fork();
		if (pid_ == 0) {
			dup2(fds[1], STDOUT_FILENO);
			close(fds[0]);
			close(fds[1]);
			std::vector<char *> args;
			for (auto &a : argv)
				args.push_back(a.data());
			args.push_back(nullptr);
			execv(args[0], args.data());
			// Reached only when execv fails. _exit skips the exit handlers and buffered output
			// copied from the test process.
			_exit(127);
		}
		// While the parent held the write end, the reader would not see end of file after the
		// child exits.
		close(fds[1]);
		out_ = fdopen(fds[0], "r");
	}
	~Child()
	{
		if (pid_ > 0) {
			kill(pid_, SIGTERM);
			// Waiting reaps the child and makes sure it is gone before the next test starts.
			waitpid(pid_, nullptr, 0);
		}
		if (out_)
			fclose(out_);
	}
	// The next line, or "" when none comes within five seconds.
	std::string line()
	{
		char buf[512];
		pollfd p{ out_ ? fileno(out_) : -1, POLLIN, 0 };
		if (!out_ || poll(&p, 1, 5000) != 1 || !fgets(buf, sizeof(buf), out_))
			return "";
		std::string s(buf);
		if (!s.empty() && s.back() == '\n')
			s.pop_back();
		return s;
	}

private:
	pid_t pid_ = -1;
	FILE *out_ = nullptr;
};

} // namespace

// One private bus serves the whole suite, and its first output line is the address clients connect
// to.
class SysPmeTest : public SysTest {
protected:
	static void SetUpTestSuite()
	{
		bus_ = new Child({ "/usr/bin/dbus-daemon", "--config-file=" ZOQ_TEST_BUS_CONF,
				   "--nofork", "--nopidfile", "--print-address" });
		address_ = bus_->line();
	}
	static void TearDownTestSuite()
	{
		delete bus_;
		bus_ = nullptr;
	}
	void SetUp() override
	{
		SysTest::SetUp();
		ASSERT_FALSE(address_.empty()) << "test bus did not start";
		// Set before each test because one test points the variable at a socket that does not
		// exist.
		setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
	}

	static Child *bus_;
	static std::string address_;
};

Child *SysPmeTest::bus_;
std::string SysPmeTest::address_;

TEST_F(SysPmeTest, StartsTheTargetWithModeReplace)
{
	Child manager({ ZOQ_FAKE_MANAGER, "ok" });
	// The call must wait for this line, or it could reach the bus before the manager answers
	// there.
	ASSERT_EQ(manager.line(), "ready");
	modtest::Answer a = call(kExec, SYS_OID_PME_MODE);
	EXPECT_EQ(a.cec, 0);
	EXPECT_TRUE(a.payload.empty());
	EXPECT_EQ(manager.line(), "StartUnit vision-pme-mode.target replace");
}

TEST_F(SysPmeTest, RefusedStartAnswersPmeModeFailed)
{
	Child manager({ ZOQ_FAKE_MANAGER, "fail" });
	ASSERT_EQ(manager.line(), "ready");
	EXPECT_EQ(call(kExec, SYS_OID_PME_MODE).cec, IPS_MSC_CEC_PME_MODE_FAILED);
	// The request did arrive, so the failure comes from the manager's refusal and not from an
	// absent one.
	EXPECT_EQ(manager.line(), "StartUnit vision-pme-mode.target replace");
}

TEST_F(SysPmeTest, NoOneOnTheBusAnswersPmeModeFailed)
{
	EXPECT_EQ(call(kExec, SYS_OID_PME_MODE).cec, IPS_MSC_CEC_PME_MODE_FAILED);
}

TEST_F(SysPmeTest, NoBusAnswersPmeModeFailed)
{
	setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/tmp/no-such-bus-socket", 1);
	EXPECT_EQ(call(kExec, SYS_OID_PME_MODE).cec, IPS_MSC_CEC_PME_MODE_FAILED);
}
