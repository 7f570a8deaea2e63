// The client's command line and the command it sends: what a person types
// is read as meant, and what the tool cannot use is refused before it
// connects.
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "client_options.h"

using nlohmann::json;

namespace {

// Takes the list by value, so putting the program name in front as argv[0] leaves the caller's
// table entry unchanged.
ClientOptions parse(std::vector<const char*> args)
{
	args.insert(args.begin(), "zoq_ws_client");
	return parse_client_options(static_cast<int>(args.size()), args.data());
}

// One row of the address table: the text, then the host and port expected from it. For a refused
// text the port is not looked at.
struct AddressCase {
	const char* text;
	const char* host;	// nullptr: refused
	unsigned port;
};

class ServerAddressText : public testing::TestWithParam<AddressCase> {};

TEST_P(ServerAddressText, ReadsHostAndPortOrRefuses)
{
	const AddressCase& c = GetParam();
	// EXPECT_THROW names UsageError, so any other exception type fails the test too.
	if (!c.host) {
		EXPECT_THROW(parse_server_address(c.text), UsageError) << c.text;
		return;
	}
	ServerAddress a = parse_server_address(c.text);
	EXPECT_EQ(a.host, c.host);
	EXPECT_EQ(a.port, c.port);
}

// A missing port gives 8082, but a colon with nothing after it is refused. Port 0 and 65536 mark
// the two ends of the valid range 1 to 65535, and 80x shows that trailing characters are not
// dropped. Brackets are removed from the host and must be closed, non-empty and followed by a
// colon or nothing.
INSTANTIATE_TEST_SUITE_P(Table, ServerAddressText,
			 testing::Values(AddressCase{"localhost", "localhost", 8082},
					 AddressCase{"camera:9000", "camera", 9000},
					 AddressCase{"127.0.0.1:8082", "127.0.0.1", 8082},
					 AddressCase{"[::1]:8083", "::1", 8083},
					 AddressCase{"[fe80::1]", "fe80::1", 8082},
					 AddressCase{"::1", nullptr, 0},	// ambiguous without brackets
					 AddressCase{"camera:", nullptr, 0},
					 AddressCase{":8082", nullptr, 0},
					 AddressCase{"camera:0", nullptr, 0},
					 AddressCase{"camera:65536", nullptr, 0},
					 AddressCase{"camera:80x", nullptr, 0},
					 AddressCase{"camera:-1", nullptr, 0},
					 AddressCase{"[::1", nullptr, 0},
					 AddressCase{"[::1]8082", nullptr, 0},
					 AddressCase{"[]:8082", nullptr, 0}));

// The arguments are given without the program name, which parse adds.
struct CommandLineCase {
	std::vector<const char*> args;
	bool refused;
};

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, RefusesWhatCannotBeSent)
{
	const CommandLineCase& c = GetParam();
	if (c.refused)
		EXPECT_THROW(parse(c.args), UsageError);
	else
		EXPECT_NO_THROW(parse(c.args));
}

// Two sources of a command or two uploads at once are refused, and a timeout must be a positive
// number, which nan is not. The text {} passes here although it names no command, because the
// content is judged later by load_command. An upload needs no command, and a lone dash counts as a
// file name.
INSTANTIATE_TEST_SUITE_P(Table, CommandLine,
			 testing::Values(CommandLineCase{{}, true},	// no command
					 CommandLineCase{{"-c", "{}", "-f", "x.json"}, true},
					 CommandLineCase{{"--upload-bmp", "a.bmp", "--upload-package", "p.tgz"}, true},
					 CommandLineCase{{"-c", "{}", "-t", "0"}, true},
					 CommandLineCase{{"-c", "{}", "-t", "-3"}, true},
					 CommandLineCase{{"-c", "{}", "-t", "nan"}, true},
					 CommandLineCase{{"-c", "{}", "-t", "soon"}, true},
					 CommandLineCase{{"-c", "{}", "--colour"}, true},
					 CommandLineCase{{"-c"}, true},
					 CommandLineCase{{"-c", "{}", "-t", "0.5"}, false},
					 CommandLineCase{{"--upload-bmp", "a.bmp"}, false},
					 CommandLineCase{{"-f", "-"}, false}));

TEST(CommandLine, TakesEveryOption)
{
	ClientOptions o = parse({"-s", "[::1]:9001", "-t", "2.5", "-o", "/tmp/x", "-c",
				 R"({"meta":{"command":"get_state"}})"});
	EXPECT_EQ(o.server.host, "::1");
	EXPECT_EQ(o.server.port, 9001);
	// Seconds on the command line become milliseconds: 2.5 gives 2500, and the default of ten
	// seconds gives 10000.
	EXPECT_EQ(o.timeout.count(), 2500);
	EXPECT_EQ(o.output_dir, "/tmp/x");
	EXPECT_EQ(o.upload, UploadKind::none);

	ClientOptions d = parse({"--upload-package", "p.tgz"});
	EXPECT_EQ(d.server.host, "localhost");
	EXPECT_EQ(d.server.port, 8082);
	EXPECT_EQ(d.timeout.count(), 10000);
	EXPECT_EQ(d.upload, UploadKind::package);
	EXPECT_EQ(d.upload_file, "p.tgz");
	// Asking for help lifts the demand for a command; the same line without any argument is
	// refused in the table above.
	EXPECT_TRUE(parse({"--help"}).help);
}

// The stream stands in for standard input, so tests can supply its text without touching the real
// one.
json load(const ClientOptions& o, const std::string& stdin_text = "")
{
	std::istringstream in(stdin_text);
	return load_command(o, in);
}

TEST(Command, RefusesTextThatIsNoCommand)
{
	// A command must be a JSON object whose meta object holds a string named command. The rows
	// break this one step at a time: no text, no JSON, an array, no command, a meta that is no
	// object, a number as command, and another key in its place.
	for (const char* text : {"", "get_state", "[1]", R"({"meta":{}})", R"({"meta":"get_state"})",
				 R"({"meta":{"command":7}})", R"({"meta":{"control":"shutdown"}})"}) {
		ClientOptions o;
		o.command_text = text;
		// The empty row goes through the dash instead, where load supplies an empty stream.
		if (!*text)
			o.command_file = "-";
		EXPECT_THROW(load(o), UsageError) << text;
	}
	ClientOptions missing;
	missing.command_file = "/nonexistent/command.json";
	EXPECT_THROW(load(missing), UsageError);
}

TEST(Command, ReadsStandardInputForADash)
{
	ClientOptions o;
	o.command_file = "-";
	EXPECT_EQ(load(o, R"({"meta":{"command":"execute"},"param":{"function":1}})")["param"]["function"], 1);
}

// Without a command, an upload produces a complete open_image command. With one, only transfer is
// replaced, so none becomes tgz while type stays bmp. Any other command beside an upload is
// refused.
TEST(Command, UploadIsAnnouncedByOpenImageKeepingItsOtherOptions)
{
	ClientOptions bmp;
	bmp.upload = UploadKind::bmp;
	EXPECT_EQ(load(bmp), json::parse(R"({"meta":{"command":"open_image"},"param":{"transfer":"bmp"}})"));

	ClientOptions package;
	package.upload = UploadKind::package;
	package.command_text = R"({"meta":{"command":"open_image"},"param":{"type":"bmp","transfer":"none"}})";
	EXPECT_EQ(load(package)["param"], json::parse(R"({"type":"bmp","transfer":"tgz"})"));

	// Copies the bmp options so that the command text is the only difference from the case
	// accepted above.
	ClientOptions other = bmp;
	other.command_text = R"({"meta":{"command":"execute"}})";
	EXPECT_THROW(load(other), UsageError);
}

} // namespace
