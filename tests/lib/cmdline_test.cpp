// The log level taken from the end of a module program's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ips_lib.h"
#include "stderr_capture.h"

namespace {

struct CmdLineCase {
	std::vector<std::string> args;	// after the program name
	int result;
	unsigned level;			// expected when result is 0
	int argc;			// expected argument count afterwards
	std::string program = "zoq_ipsm_ipm";
};

class CmdLine : public ::testing::TestWithParam<CmdLineCase> {};

TEST_P(CmdLine, TakesLevelFromLastArgument)
{
	const CmdLineCase &c = GetParam();
	std::vector<std::string> store = {c.program};
	store.insert(store.end(), c.args.begin(), c.args.end());
	std::vector<char *> argv;
	for (auto &s : store)
		argv.push_back(s.data());
	argv.push_back(nullptr);
	int argc = static_cast<int>(store.size());
	unsigned level = 99;

	StreamCapture out(1);
	int rc = ipsParseCmdLine(&argc, argv.data(), &level);
	std::string printed = out.take();

	EXPECT_EQ(c.result, rc);
	EXPECT_EQ(c.argc, argc);
	if (rc == 0) {
		EXPECT_EQ(c.level, level);
		EXPECT_EQ("", printed);
	} else {
		EXPECT_EQ(99u, level);
		EXPECT_EQ("Available argument: Logging Level [0-5]\n", printed);
	}
}

INSTANTIATE_TEST_SUITE_P(
	Cases, CmdLine,
	::testing::Values(
		CmdLineCase{{}, 0, 0, 1},
		CmdLineCase{{"3"}, 0, 3, 1},
		CmdLineCase{{"0"}, 0, 0, 1},
		CmdLineCase{{"5"}, 0, 5, 1},
		CmdLineCase{{"foo", "4"}, 0, 4, 2},
		CmdLineCase{{"-x", "3"}, 0, 0, 3},
		CmdLineCase{{"a=b", "3"}, 0, 0, 3},
		CmdLineCase{{"abc"}, 0, 0, 2},
		CmdLineCase{{"7"}, 1, 0, 2},
		CmdLineCase{{"6"}, 1, 0, 2},
		CmdLineCase{{"99999999999999999999999"}, 1, 0, 2},
		CmdLineCase{{"3x"}, 1, 0, 2},
		// the program name counts as the argument before the last
		CmdLineCase{{"3"}, 0, 0, 2, "-zoq_ipsm_ipm"},
		CmdLineCase{{"3"}, 0, 0, 2, "level=zoq_ipsm_ipm"},
		CmdLineCase{{"3"}, 0, 3, 1, "/usr/bin/zoq_ipsm_ipm"}));

} // namespace
