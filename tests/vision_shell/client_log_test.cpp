// How many lines clients can make the server log: one budget for all of
// them together, whatever they repeat, however many connections they use
// and whoever writes the line (the server, websocketpp, the program while
// it handles a client's message): a few in each 10 s and a count of the
// rest, and no line longer than the bound.
#include <functional>
#include <iostream>
#include <string>

#include "client_line_filter.h"
#include "server_test_access.h"
#include "shell_fixture.h"
#include "silent_client.h"
#include "stderr_capture.h"
#include "wait_until.h"

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

// The lines the budget writes within elapsed, its summing-up lines
// included.
std::size_t lines_allowed(clock_type::duration elapsed)
{
	const std::size_t periods = static_cast<std::size_t>(elapsed / ClientLog::period + 1);
	return periods * (ClientLog::burst + 1);
}

// The lines the program writes of itself for a message on the event loop,
// as the commands do.
class TalkativeProgram {
public:
	explicit TalkativeProgram(FakeProgram& program) : program_(program) {}
	void operator()(nlohmann::json message)
	{
		std::clog << "command " << message.dump() << " failed: the program says so" << std::endl;
		program_.json_interpreter(std::move(message));
	}

private:
	FakeProgram& program_;
};

} // namespace

// What clients repeat, each time making a line if nothing bounded them.
struct Repetition {
	const char* name;
	// Repeats it, with as many connections as it likes, and ends them.
	std::function<void(unsigned short port, std::size_t times)> repeat;
	std::size_t times;
};

void PrintTo(const Repetition& r, std::ostream* os)
{
	*os << r.name;
}

class ClientLineTest : public ServerTest, public ::testing::WithParamInterface<Repetition> {};

// At most a few lines in each period, the rest counted in one line when
// the period ends (here: when the server goes), and no line longer than
// the bound, however long the text the client sent.
TEST_P(ClientLineTest, AllClientsTogetherGetAFewLinesAndACount)
{
	const Repetition& r = GetParam();
	filter_client_lines();
	StreamCapture standard_error;
	start_server();
	TalkativeProgram talkative(program);
	server->connect_program(talkative, [this](std::string d) { program.binary_interpreter(std::move(d)); });
	const clock_type::time_point start = clock_type::now();
	r.repeat(port(), r.times);
	// The server takes connections in order: once it answered a later one
	// (a request without Upgrade), it has taken every one before.
	EXPECT_TRUE(e2e::waitUntil(
		[&] {
			SilentClient later;
			return later.connect("127.0.0.1", port()) &&
			       later.request("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 2s).has_value();
		},
		30s));
	EXPECT_TRUE(e2e::waitUntil([&] { return WebsocketServerTestAccess::connections(*server) == 0u; }, 30s));
	EXPECT_TRUE(e2e::waitUntil([&] { return WebsocketServerTestAccess::handshakes(*server) == 0u; }, 30s));
	const clock_type::duration elapsed = clock_type::now() - start;
	stop_server();

	const std::string counted = "Log lines withheld in the last 10 s: ";
	std::size_t written = 0;
	std::size_t withheld = 0;
	for (const LoggedRecord& record : log.records()) {
		EXPECT_LE(record.message.size(), ClientLog::longest_line) << record.message.substr(0, 200);
		const std::size_t at = record.message.find(counted);
		if (at != std::string::npos)
			withheld += std::stoul(record.message.substr(at + counted.size()));
		++written;
	}
	const std::string program_lines = standard_error.take();
	std::size_t from = 0;
	for (std::size_t end; (end = program_lines.find('\n', from)) != std::string::npos; from = end + 1) {
		EXPECT_LE(end - from, ClientLog::longest_line) << program_lines.substr(from, 200);
		++written;
	}
	std::cout << r.name << ": " << written << " lines written, " << withheld << " withheld in "
		  << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";
	EXPECT_LE(written, lines_allowed(elapsed));
	EXPECT_GE(written + withheld, r.times) << "at least one line for each repetition";
}

namespace {

std::string long_name()
{
	return std::string(1'000'000, 'n');
}

// Each of times connections sends six texts that are not JSON and leaves.
void reconnect_with_bad_texts(unsigned short port, std::size_t times)
{
	for (std::size_t i = 0; i < times; i++) {
		SilentClient client;
		ASSERT_TRUE(client.open("127.0.0.1", port));
		for (int j = 0; j < 6; j++)
			ASSERT_TRUE(client.send_text("{" + long_name()));
		ASSERT_TRUE(client.send_close(1000));
		ASSERT_EQ(client.read_until_close(), 1000);
	}
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
	Repetitions, ClientLineTest,
	::testing::Values(
		// The server closes; the client goes on sending and only then
		// answers the close (websocketpp's line for every frame).
		Repetition{"FramesAfterTheServersClose",
			   [](unsigned short port, std::size_t times) {
				   SilentClient client;
				   ASSERT_TRUE(client.open("127.0.0.1", port));
				   ASSERT_TRUE(client.send_text(R"({"meta":{"control":"requestClose"}})"));
				   ASSERT_EQ(client.read_until_close(), 1000);
				   for (std::size_t i = 0; i < times; i++)
					   ASSERT_TRUE(client.send_text(command_text("f" + std::to_string(i))));
				   ASSERT_TRUE(client.send_close(1000));
			   },
			   100},
		// Texts that are not JSON, each a megabyte long, on one connection.
		Repetition{"LongUnparseableTexts",
			   [](unsigned short port, std::size_t times) {
				   SilentClient client;
				   ASSERT_TRUE(client.open("127.0.0.1", port));
				   for (std::size_t i = 0; i < times; i++)
					   ASSERT_TRUE(client.send_text("{" + long_name()));
				   ASSERT_TRUE(client.send_close(1000));
				   ASSERT_EQ(client.read_until_close(), 1000);
			   },
			   30},
		// A fresh connection after every six: nothing starts afresh.
		Repetition{"ReconnectingAfterEverySixBadTexts", reconnect_with_bad_texts, 15},
		// Commands whose handling the program logs, each quoting a
		// parameter of a megabyte.
		Repetition{"LinesTheProgramWritesForCommands",
			   [](unsigned short port, std::size_t times) {
				   SilentClient client;
				   ASSERT_TRUE(client.open("127.0.0.1", port));
				   const std::string command =
					   nlohmann::json{{"meta", {{"command", "c"}}}, {"param", long_name()}}.dump();
				   for (std::size_t i = 0; i < times; i++)
					   ASSERT_TRUE(client.send_text(command));
				   ASSERT_TRUE(client.send_close(1000));
				   ASSERT_EQ(client.read_until_close(), 1000);
			   },
			   30},
		// Connections that end in their opening handshake (closed at once
		// by the client).
		Repetition{"FailedConnectionAttempts",
			   [](unsigned short port, std::size_t times) {
				   for (std::size_t i = 0; i < times; i++) {
					   SilentClient client;
					   ASSERT_TRUE(client.connect("127.0.0.1", port));
				   }
			   },
			   200}),
	[](const ::testing::TestParamInfo<Repetition>& info) { return std::string(info.param.name); });
