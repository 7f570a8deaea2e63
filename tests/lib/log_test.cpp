// Log line format, cut of long messages, level filter, configuration checks,
// clocks and the fatal end.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "fake_clock.h"
#include "ips_lib_data.h"
#include "ips_lib_testing.h"
#include "lib_fixture.h"
#include "stderr_capture.h"

namespace {

// Drives the library's log, configuration, clock and fatal-exit functions and compares what they
// write to standard error byte for byte. The fixture sets level 5 and the name IPM before a test
// and switches the fake clock off after it, so a test only picks a fixed time, captures the output
// and calls the library. Level and name live in library data shared by the whole process, so a
// test that depends on other values configures again first.
class LogLine : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_EQ(0, configureLib(5, "IPM", 2)); }
	void TearDown() override { fake_clock::disable(); }
};

TEST_F(LogLine, WritesPrefixStampModuleFunctionAndMessageByteExact)
{
	// The level passed in is not the number printed: 0 stays 0, while 1 to 5 are written as level
	// + 2, so level 3 gives "<5>".
	struct Case {
		unsigned level;
		const char *prefix;
	} cases[] = {
		{0, "<0>"}, {1, "<3>"}, {2, "<4>"}, {3, "<5>"}, {4, "<6>"}, {5, "<7>"},
	};

	// 56000000 ns are 56 ms, which must appear as ".056", and the seconds are padded with zeros to
	// nine digits.
	fake_clock::enable({1234, 56000000});
	for (const Case &c : cases) {
		StreamCapture err;
		ipsLogPrint(c.level, "moduleInit", "OK %d", 7);
		EXPECT_EQ(std::string(c.prefix) + "[000001234.056:IPM]:moduleInit(OK 7) \n",
			  err.take())
			<< "level " << c.level;
	}
}

TEST_F(LogLine, TruncatesMillisecondsAndKeepsLongSeconds)
{
	// Rounding 999.999999 ms would give 1000 and spill into the seconds, so the fraction has to be
	// cut to 999. The ten-digit seconds show that nine digits are a minimum width.
	fake_clock::enable({1765720000, 999999999});
	StreamCapture err;
	ipsLogPrint(3, "f", "x");
	EXPECT_EQ("<5>[1765720000.999:IPM]:f(x) \n", err.take());
}

TEST_F(LogLine, CutsMessagesOfHundredCharactersOrMore)
{
	fake_clock::enable({1, 0});
	const std::string head = "<7>[000000001.000:IPM]:f(";
	const std::string m99(99, 'a');

	// 99 characters is the longest message written whole. From 100 on, the first 99 are kept and "
	// ..." is added, however much was lost.
	struct Case {
		std::string msg;
		std::string written;
	} cases[] = {
		{std::string(98, 'b'), std::string(98, 'b')},
		{m99, m99},
		{m99 + "Z", m99 + " ..."},
		{m99 + std::string(200, 'Z'), m99 + " ..."},
	};
	for (const Case &c : cases) {
		StreamCapture err;
		ipsLogPrint(5, "f", "%s", c.msg.c_str());
		EXPECT_EQ(head + c.written + ") \n", err.take()) << c.msg.size();
	}
}

TEST_F(LogLine, AboveConfiguredLevelWritesNothingReadsNoClockTakesNoLock)
{
	ASSERT_EQ(0, configureLib(4, "IPM", 2));
	fake_clock::enable({1, 0});
	StreamCapture err;

	// A call that took the log mutex would block while we hold it.
	pthread_mutex_lock(&ipsGetLibData()->logMutex);
	// The call runs in a second thread because this one holds the mutex. If it blocked, wait_for
	// would give up after 2 seconds and the test would fail instead of hanging.
	auto done = std::async(std::launch::async, [] {
		ipsLogPrint(5, "f", "hidden");
	});
	bool returned = done.wait_for(std::chrono::seconds(2)) ==
			std::future_status::ready;
	// The mutex is released before done.wait(), since a logger stuck on it could otherwise never
	// finish.
	pthread_mutex_unlock(&ipsGetLibData()->logMutex);
	done.wait();

	EXPECT_TRUE(returned);
	EXPECT_EQ(0u, fake_clock::realtimeReads());
	EXPECT_EQ("", err.take());
	EXPECT_FALSE(ipsLogEnabled(5));
	EXPECT_TRUE(ipsLogEnabled(4));
}

TEST_F(LogLine, LinesOfConcurrentThreadsNeverInterleave)
{
	StreamCapture err;
	std::vector<std::thread> threads;

	// Each thread fills its lines with its own letter, 0 with 'a' up to 3 with 'd', so text from
	// two threads in one line is noticed. 4 threads with 200 lines each give the 800 counted
	// below.
	for (int t = 0; t < 4; t++)
		threads.emplace_back([t] {
			for (int i = 0; i < 200; i++)
				ipsLogPrint(4, "worker", "thread %d line %d %s", t, i,
					    std::string(60, 'a' + t).c_str());
		});
	for (auto &th : threads)
		th.join();

	std::istringstream lines(err.take());
	// The back-reference asks for one letter and 59 repeats of it, the full run of 60.
	const std::regex line(R"(<6>\[\d{9,}\.\d{3}:IPM\]:worker\(thread (\d) line \d+ ([a-d])\2{59}\) )");
	std::string l;
	int count = 0;
	while (std::getline(lines, l)) {
		std::smatch m;
		ASSERT_TRUE(std::regex_match(l, m, line)) << l;
		EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a');
		count++;
	}
	EXPECT_EQ(800, count);
}

TEST(LibConfigure, RejectsLongNameBadIdAndLevelAndStaysZeroed)
{
	IpsModuleCfg longName;
	// No byte of the name field is zero, so the name has no end within the field and must be
	// refused.
	std::memset(&longName, 'n', sizeof(longName.name));
	longName.moduleId = 1;

	IpsModuleCfg exact;
	std::memset(&exact, 0, sizeof(exact));
	// 32 characters followed by a zero are still accepted. This succeeds first, so there is a
	// stored name that the failing calls below have to wipe.
	std::memset(exact.name, 'n', 32);
	EXPECT_EQ(0, ipsLibConfigure(5, exact));
	EXPECT_EQ(std::string(32, 'n'), ipsGetLibData()->moduleName);

	EXPECT_EQ(1, ipsLibConfigure(5, longName));
	EXPECT_EQ(1, configureLib(5, "SYS", 16));
	EXPECT_EQ(1, configureLib(6, "SYS", 1));

	// zeroed: no name, level 0, EWM state cleared
	const IpsLibData *d = ipsGetLibData();
	EXPECT_STREQ("", d->moduleName);
	EXPECT_EQ(0u, d->moduleId);
	EXPECT_EQ(0u, ipsGetModuleStatus());
	fake_clock::enable({2, 0});
	StreamCapture err;
	// With the level back at 0 only the fatal line may come out, and its module name is empty.
	ipsLogPrint(1, "f", "error line");
	ipsLogPrint(0, "f", "fatal line");
	EXPECT_EQ("<0>[000000002.000:]:f(fatal line) \n", err.take());
	fake_clock::disable();
}

TEST(Clock, MonotonicMicrosecondsAndNormalisedDeadlines)
{
	// 3 s and 123456789 ns make 3000000 + 123456 microseconds; the remaining 789 ns are dropped.
	const struct timespec mono = {3, 123456789};
	fake_clock::enable({10, 999500000}, &mono);
	EXPECT_EQ(3123456u, ipsGetQTime());
	EXPECT_EQ(3123456u, ipsGetMonotonicUs());

	struct Case {
		// For 2500 ms, 500000000 ns are added to 999500000, giving 1499500000. One second is
		// carried, so the result is 13 s and 499500000 ns.
		unsigned ms;
		long sec, nsec;
	} cases[] = {
		{0, 10, 999500000}, {1, 11, 500000}, {2500, 13, 499500000}, {500, 11, 499500000},
	};
	for (const Case &c : cases) {
		struct timespec ts;
		EXPECT_EQ(&ts, ipsGetAbsTimeout(c.ms, &ts));
		EXPECT_EQ(c.sec, ts.tv_sec) << c.ms;
		EXPECT_EQ(c.nsec, ts.tv_nsec) << c.ms;
	}
	fake_clock::disable();
}

// The block runs in a child process, so neither the exit nor the configuration reaches this one.
// The line names IPSM although IPM was configured, because the channels have not been set up.
TEST(PrintErrorAndExitDeathTest, NamesModuleIpsmBeforeInit)
{
	GTEST_FLAG_SET(death_test_style, ZOQ_DEATH_TEST_STYLE);
	EXPECT_EXIT(
		{
			configureLib(0, "IPM", 2);
			ipsPrintErrorAndExit("Invalid command line argument");
		},
		::testing::ExitedWithCode(1),
		R"(^<0>\[[0-9]{9,}\.[0-9]{3}:IPSM\]:ipsPrintErrorAndExit\(Terminate Process: Invalid command line argument\) 
$)");
}

// After a successful channel setup the configured name is used. Exit code 3 keeps a failed setup
// apart from the expected code 1.
TEST(PrintErrorAndExitDeathTest, KeepsModuleNameAfterInit)
{
	GTEST_FLAG_SET(death_test_style, ZOQ_DEATH_TEST_STYLE);
	EXPECT_EXIT(
		{
			configureLib(0, "IPM", 2);
			if (setupStartedLib((mqd_t)-1) != 0)
				_exit(3);
			ipsPrintErrorAndExit("moduleInit");
		},
		::testing::ExitedWithCode(1),
		R"(^<0>\[[0-9]{9,}\.[0-9]{3}:IPM\]:ipsPrintErrorAndExit\(Terminate Process: moduleInit\) 
$)");
}

} // namespace
