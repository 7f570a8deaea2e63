// Options from the command line, the environment, the config file and the
// defaults, and the configuration's text dump.
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include "test_environment.h"

namespace po = boost::program_options;
namespace fs = boost::filesystem;

namespace {

std::string text_of(bool value)
{
	// Spells a flag the way the tables below do; std::to_string would give "1" or "0" instead.
	return value ? "true" : "false";
}

// Reads one field of a configuration as text, for tables of cases.
using Field = std::function<std::string(const Configuration&)>;

// clang-format off
const std::map<std::string, Field> fields = {
	{"config_file", [](const Configuration& c) { return c.config_file; }},
	{"debug", [](const Configuration& c) { return text_of(c.debug); }},
	{"verbose", [](const Configuration& c) { return text_of(c.verbose); }},
	{"offline", [](const Configuration& c) { return text_of(c.offline); }},
	{"root", [](const Configuration& c) { return c.root; }},
	{"address", [](const Configuration& c) { return c.address; }},
	{"port", [](const Configuration& c) { return std::to_string(c.port); }},
	{"v4only", [](const Configuration& c) { return text_of(c.v4only); }},
	{"v6only", [](const Configuration& c) { return text_of(c.v6only); }},
	{"logfile_pattern", [](const Configuration& c) { return c.logfile_pattern; }},
	{"log_size", [](const Configuration& c) { return std::to_string(c.log_size); }},
	{"log_count", [](const Configuration& c) { return std::to_string(c.log_count); }},
	{"halcon_debug", [](const Configuration& c) { return text_of(c.halcon_debug); }},
	{"debug_port", [](const Configuration& c) { return std::to_string(c.debug_port); }},
	{"debug_password", [](const Configuration& c) { return c.debug_password; }},
};
// clang-format on

const std::map<std::string, std::string> defaults = {
	{"config_file", "./lumenhost.config"},
	{"debug", "false"},
	{"verbose", "false"},
	{"offline", "false"},
	{"root", "."},
	{"address", "0.0.0.0"},
	{"port", "8082"},
	{"v4only", "false"},
	{"v6only", "false"},
	{"logfile_pattern", "./lumenhost_%5N.log"},
	{"log_size", "52428800"},
	{"log_count", "5"},
	{"halcon_debug", "false"},
	{"debug_port", "57786"},
	{"debug_password", "K&L_QP_Nightfalls"},
};

// Runs each test in a fresh directory of its own with the variables cleared, so neither the
// caller's environment nor a config file lying in its working directory can change a result. Both
// are state of the whole process, so these tests must not run in parallel threads.
class ConfigurationTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		clear_runtime_environment();
		dir = fs::temp_directory_path() / fs::unique_path("shell-config-%%%%%%");
		fs::create_directories(dir);
		// Must be read before the change of directory below, since TearDown goes back to it.
		saved_cwd = fs::current_path();
		// The default config file is relative to the working directory.
		fs::current_path(dir);
	}

	void TearDown() override
	{
		// Leaves the directory before removing it; otherwise the process would stand in a deleted
		// directory and the next SetUp could not read its current path.
		fs::current_path(saved_cwd);
		fs::remove_all(dir);
		clear_runtime_environment();
	}

	std::string write_file(const std::string& name, const std::string& text)
	{
		fs::path path = dir / name;
		// The unnamed stream is destroyed at the end of this statement, which flushes and closes
		// the file, so the text is complete when the path is returned. A file of the same name is
		// overwritten.
		std::ofstream(path.string()) << text;
		return path.string();
	}

	// An argc of 0 leaves out the command line, so values come from the environment, the config
	// file and the defaults alone.
	static Configuration from_environment() { return Configuration(Configuration::parse_and_apply(0, nullptr)); }

	// Every field but the named ones has its default.
	static void expect_defaults_except(const Configuration& config, const std::map<std::string, std::string>& set)
	{
		// Both tables need the same keys: at() throws for a field without a default. A name in the
		// set that is no key here is never looked up. The flags help and dump_config are in
		// neither table, so tests check them directly.
		for (const auto& [name, read] : fields) {
			auto it = set.find(name);
			EXPECT_EQ(read(config), it != set.end() ? it->second : defaults.at(name)) << name;
		}
	}

	fs::path dir;
	fs::path saved_cwd;
};

} // namespace

TEST_F(ConfigurationTest, WithNoVariablesAndNoFileEveryOptionHasItsDefault)
{
	Configuration config = from_environment();
	expect_defaults_except(config, {});
	EXPECT_FALSE(config.help);
	EXPECT_FALSE(config.dump_config);
}

TEST_F(ConfigurationTest, EachVariableSetsItsOption)
{
	struct Case {
		const char* variable;
		const char* value;
		const char* field;
		const char* expected;
	};
	// The boolean rows also cover the accepted spellings: "1", "true", "yes" and "on" all read as
	// true. Two variables set the same field, root. The first row names a file that does not
	// exist, which is no error: the other fields keep their defaults.
	const Case cases[] = {
		{"LH_CONFIG", "/nonexistent/other.config", "config_file", "/nonexistent/other.config"},
		{"LH_DEBUG", "1", "debug", "true"},
		{"LH_VERBOSE", "true", "verbose", "true"},
		{"LH_OFFLINE", "yes", "offline", "true"},
		{"LH_VP_DIR", "/mnt/user/VP/a", "root", "/mnt/user/VP/a"},
		{"ZQ_VF_DIR", "/mnt/user/VP/b", "root", "/mnt/user/VP/b"},
		{"LH_WS_ADDR", "192.168.100.1", "address", "192.168.100.1"},
		{"LH_WS_PORT", "9001", "port", "9001"},
		{"LH_WS_V4", "on", "v4only", "true"},
		{"LH_WS_V6", "1", "v6only", "true"},
		{"LH_LOG", "/var/log/vsm_%3N.log", "logfile_pattern", "/var/log/vsm_%3N.log"},
		{"LH_HALCON_DBG", "true", "halcon_debug", "true"},
		{"LH_HALCON_DBG_PORT", "4711", "debug_port", "4711"},
		{"LH_HALCON_DBG_PASSWD", "s3cret", "debug_password", "s3cret"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.variable);
		// Drops the variable of the case before. Without this LH_VP_DIR would still be set when
		// ZQ_VF_DIR is tried, and the two together are an error.
		clear_runtime_environment();
		setenv(c.variable, c.value, 1);
		expect_defaults_except(from_environment(), {{c.field, c.expected}});
	}
}

TEST_F(ConfigurationTest, VariablesOutsideTheTableAreIgnored)
{
	// One name has a letter too many, the other is in lower case, so names must match whole and by
	// case. Were either taken for LH_WS_PORT, the port would be 1 and not 8082.
	setenv("LH_WS_PORTS", "1", 1);
	setenv("lh_ws_port", "1", 1);
	expect_defaults_except(from_environment(), {});
	unsetenv("LH_WS_PORTS");
	unsetenv("lh_ws_port");
}

TEST_F(ConfigurationTest, TheConfigFileSetsEveryOptionBySection)
{
	// The name is that of the default config file, found through the working directory. Keys
	// before the first section stand alone, and the section tells the two debug keys apart: the
	// one under [halcon] sets halcon_debug.
	write_file("lumenhost.config", "debug = true\n"
				       "verbose = 1\n"
				       "[vp]\n"
				       "offline = true\n"
				       "root = /mnt/user/VP/x\n"
				       "[websocket]\n"
				       "address = 10.0.0.5\n"
				       "port = 8090\n"
				       "ipv4only = true\n"
				       "ipv6only = false\n"
				       "[logging]\n"
				       "logfile_pattern = /tmp/lh_%N.log\n"
				       "log_size = 1000\n"
				       "log_count = 2\n"
				       "[halcon]\n"
				       "debug = true\n"
				       "debug_port = 1234\n"
				       "debug_password = other\n");
	// Since the file gives v6only its default, false, it is not listed here.
	expect_defaults_except(from_environment(), {{"debug", "true"},
						    {"verbose", "true"},
						    {"offline", "true"},
						    {"root", "/mnt/user/VP/x"},
						    {"address", "10.0.0.5"},
						    {"port", "8090"},
						    {"v4only", "true"},
						    {"logfile_pattern", "/tmp/lh_%N.log"},
						    {"log_size", "1000"},
						    {"log_count", "2"},
						    {"halcon_debug", "true"},
						    {"debug_port", "1234"},
						    {"debug_password", "other"}});
}

TEST_F(ConfigurationTest, CommandLineBeatsEnvironmentWhichBeatsTheFile)
{
	// The sources overlap in steps: the port is in all three (7001 in the file, 7002 in the
	// environment, 7003 on the command line), the address in the file and the environment, offline
	// in the file alone. Each value expected below thus shows which source won.
	std::string file = write_file("a.config", "[websocket]\nport = 7001\naddress = 10.0.0.1\n[vp]\noffline = true\n");
	setenv("LH_CONFIG", file.c_str(), 1);
	setenv("LH_WS_PORT", "7002", 1);
	setenv("LH_WS_ADDR", "10.0.0.2", 1);
	// The strings own the writable characters argv points to, so they must outlive the parsing.
	std::string arg0 = "vsm", arg1 = "--websocket.port=7003";
	char* argv[] = {arg0.data(), arg1.data()};
	Configuration config(Configuration::parse_and_apply(2, argv));
	EXPECT_EQ(config.port, 7003);
	EXPECT_EQ(config.address, "10.0.0.2");
	EXPECT_TRUE(config.offline);
	EXPECT_EQ(config.config_file, file);

	// With argc 0 the argument vector is not looked at.
	EXPECT_EQ(Configuration(Configuration::parse_and_apply(0, argv)).port, 7002);
}

TEST_F(ConfigurationTest, HelpAndDumpConfigAreFlagsOfTheCommandLine)
{
	std::string arg0 = "vsm", arg1 = "-h", arg2 = "--dump-config";
	char* argv[] = {arg0.data(), arg1.data(), arg2.data()};
	Configuration config(Configuration::parse_and_apply(3, argv));
	EXPECT_TRUE(config.help);
	EXPECT_TRUE(config.dump_config);
}

TEST_F(ConfigurationTest, ConfigFileThatIsADirectoryOrNamedInsideAFileIsNotRead)
{
	// A directory under the default file's name counts as no file: no error, only defaults.
	fs::create_directories(dir / "lumenhost.config");
	expect_defaults_except(from_environment(), {});

	std::string other = write_file("other.config", "[websocket]\nport = 9999\n");
	// The key config_file is accepted inside a file but leads to no second one: the address comes
	// from this file, while the port stays 8082 and not the 9999 of the other.
	std::string first = write_file("first.config", "config_file = " + other + "\n[websocket]\naddress = 10.1.1.1\n");
	setenv("LH_CONFIG", first.c_str(), 1);
	Configuration config = from_environment();
	EXPECT_EQ(config.address, "10.1.1.1");
	EXPECT_EQ(config.port, 8082);
}

TEST_F(ConfigurationTest, BadInputFailsWithTheOptionLibrarysErrors)
{
	struct Case {
		const char* name;
		std::map<std::string, std::string> variables;
		std::string file;
	};
	// Port 70000 is above 65535, the largest a port can be. The file's key is ipv4only, so v4only
	// is unknown there although the field has that name.
	const Case cases[] = {
		{"both directory variables", {{"LH_VP_DIR", "/a"}, {"ZQ_VF_DIR", "/b"}}, ""},
		{"port out of range", {{"LH_WS_PORT", "70000"}}, ""},
		{"not a boolean", {{"LH_DEBUG", "maybe"}}, ""},
		{"key the table lacks", {}, "[websocket]\nv4only = true\n"},
		{"key given twice", {}, "[websocket]\nport = 1\nport = 2\n"},
		{"value of the wrong type", {}, "[logging]\nlog_count = many\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		clear_runtime_environment();
		for (const auto& [name, value] : c.variables)
			setenv(name.c_str(), value.c_str(), 1);
		// An empty text means the case needs no file, and LH_CONFIG then stays unset. setenv
		// copies the path, so the temporary string may go.
		if (!c.file.empty())
			setenv("LH_CONFIG", write_file("bad.config", c.file).c_str(), 1);
		// The error must come from the parsing itself, before a Configuration is made; any class
		// derived from po::error will do.
		EXPECT_THROW(Configuration::parse_and_apply(0, nullptr), po::error);
	}
}

TEST_F(ConfigurationTest, UpdateReplacesEveryField)
{
	// Built before the variables are set, so it holds the defaults until update() brings the port
	// from 8082 to 9100.
	Configuration config = from_environment();
	setenv("LH_WS_PORT", "9100", 1);
	setenv("LH_HALCON_DBG_PASSWD", "new", 1);
	config.update(Configuration::parse_and_apply(0, nullptr));
	expect_defaults_except(config, {{"port", "9100"}, {"debug_password", "new"}});
}

TEST_F(ConfigurationTest, DumpWritesConfigFileSyntaxWithThePasswordRedacted)
{
	// The quotes and the ampersand in the path exercise the dump's escaping, which puts an &
	// before each of them: "b" becomes &"b&" and & becomes &&.
	setenv("LH_VP_DIR", "/mnt/a \"b\"&c", 1);
	Configuration config = from_environment();
	std::ostringstream out;
	// With noboolalpha set, the flags would print as 0 unless the dump chose the format itself.
	out << std::noboolalpha << config;
	EXPECT_EQ(out.str(), "config_file = \"./lumenhost.config\"\n"
			     "debug = false\n"
			     "verbose = false\n"
			     "[vp]\n"
			     "\toffline = false\n"
			     "\troot = \"/mnt/a &\"b&\"&&c\"\n"
			     "[websocket]\n"
			     "\taddress = 0.0.0.0\n"
			     "\tport = 8082\n"
			     "\tv4only = false\n"
			     "\tv6only = false\n"
			     "[halcon]\n"
			     "\tdebug = false\n"
			     "\tdebug_port = 57786\n"
			     "\tdebug_password = <redacted>\n"
			     "[logging]\n"
			     "\tlogfile_pattern = \"./lumenhost_%5N.log\"\n"
			     "\tlog_size = 52428800\n"
			     "\tlog_count = 5\n");
	// The stream's own setting is back.
	out.str("");
	// Prints 1 only if the dump has put noboolalpha back; otherwise it would print true.
	out << true;
	EXPECT_EQ(out.str(), "1");
	EXPECT_EQ(out.str().find("K&L"), std::string::npos);
}
