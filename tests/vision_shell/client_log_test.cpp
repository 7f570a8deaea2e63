// How many lines a client can make the server log: a few in each 10 s and
// a count of the rest, per connection and for all connection attempts
// together.
#include <functional>
#include <string>

#include "server_test_access.h"
#include "shell_fixture.h"
#include "silent_client.h"
#include "wait_until.h"

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

// The lines a limit of burst lines in each period writes within elapsed.
std::size_t lines_allowed(clock_type::duration elapsed, unsigned burst, clock_type::duration period)
{
	return burst * static_cast<std::size_t>(elapsed / period + 1);
}

} // namespace

// What one client repeats, each time making the server log a line if it
// were not limited.
struct Repetition {
	const char* name;
	const char* channel;
	const char* line;
	// Repeats it times on an open client, then ends the connection.
	std::function<void(SilentClient&, std::size_t)> repeat;
};

void PrintTo(const Repetition& r, std::ostream* os)
{
	*os << r.name;
}

class ConnectionLineTest : public ServerTest, public ::testing::WithParamInterface<Repetition> {};

// Every line beyond the first few is counted, and the count is written
// when the connection ends, in one line.
TEST_P(ConnectionLineTest, AClientRepeatingItselfGetsAFewLinesAndOneCount)
{
	const Repetition& r = GetParam();
	constexpr std::size_t times = 100;
	start_server();
	const clock_type::time_point start = clock_type::now();
	SilentClient client;
	ASSERT_TRUE(client.open("127.0.0.1", port()));
	const std::string description = loopback_description(client.local_port());
	r.repeat(client, times);
	// The count comes when the server has ended the connection.
	EXPECT_TRUE(log.wait_for("WebsocketServer", severity_level::warning, "Log lines withheld for " + description));
	const clock_type::duration elapsed = clock_type::now() - start;

	std::size_t written = 0;
	for (const LoggedRecord& record : log.matching(r.channel, severity_level::warning, r.line))
		written += record.message.rfind(r.line, 0) == 0;
	EXPECT_LE(written, lines_allowed(elapsed, ConnectionLog::burst, ConnectionLog::period));
	const std::vector<LoggedRecord> count =
		log.matching("WebsocketServer", severity_level::warning, "Log lines withheld for " + description);
	ASSERT_EQ(count.size(), 1u);
	EXPECT_NE(count[0].message.find(std::to_string(times - written) + " \"" + r.line + "\""), std::string::npos)
		<< count[0].message;
	EXPECT_LE(log.records().size(), written + 5) << "lines of other kinds";
}

INSTANTIATE_TEST_SUITE_P(
	Repetitions, ConnectionLineTest,
	::testing::Values(
		// The server closes; the client goes on sending and only then
		// answers the close.
		Repetition{"FramesAfterTheServersClose", "websocketpp", "got non-close frame while closing",
			   [](SilentClient& client, std::size_t times) {
				   ASSERT_TRUE(client.send_text(R"({"meta":{"control":"requestClose"}})"));
				   ASSERT_EQ(client.read_until_close(), 1000);
				   for (std::size_t i = 0; i < times; i++)
					   ASSERT_TRUE(client.send_text(command_text("f" + std::to_string(i))));
				   ASSERT_TRUE(client.send_close(1000));
			   }},
		Repetition{"UnparseableTexts", "WebsocketServer", "parse error on input",
			   [](SilentClient& client, std::size_t times) {
				   for (std::size_t i = 0; i < times; i++)
					   ASSERT_TRUE(client.send_text("{"));
				   ASSERT_TRUE(client.send_close(1000));
				   ASSERT_EQ(client.read_until_close(), 1000);
			   }}),
	[](const ::testing::TestParamInfo<Repetition>& info) { return std::string(info.param.name); });

// Connections that end in their opening handshake (here: closed at once
// by the client) are not logged one by one: a few lines in each 10 s, and
// the count of the rest, with their texts, once those 10 s are over (or
// when the server goes).
TEST_F(ServerTest, FailedConnectionAttemptsAreCountedNotLoggedEach)
{
	constexpr std::size_t attempts = 200;
	start_server();
	const clock_type::time_point start = clock_type::now();
	for (std::size_t i = 0; i < attempts; i++) {
		SilentClient client;
		ASSERT_TRUE(client.connect("127.0.0.1", port()));
	}
	// The server takes connections in order: once it answered a later one
	// (a request without Upgrade, one more failed attempt), it has taken
	// every attempt; then it waits until their handshakes ended.
	EXPECT_TRUE(e2e::waitUntil(
		[&] {
			SilentClient later;
			return later.connect("127.0.0.1", port()) &&
			       later.request("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 2s).has_value();
		},
		20s));
	EXPECT_TRUE(e2e::waitUntil([&] { return WebsocketServerTestAccess::handshakes(*server) == 0u; }, 10s));
	const clock_type::duration elapsed = clock_type::now() - start;
	const std::size_t written = log.records().size();
	EXPECT_LE(written, lines_allowed(elapsed, EndpointLog::burst, EndpointLog::period) + elapsed / EndpointLog::period);

	stop_server();
	const std::string counted = "Log lines withheld in the last 10 s: ";
	std::size_t withheld = 0;
	for (const LoggedRecord& r : log.matching("WebsocketServer", severity_level::warning, counted))
		withheld += std::stoul(r.message.substr(r.message.find(counted) + counted.size()));
	EXPECT_GE(written + withheld, attempts) << "at least one line for each attempt";
	EXPECT_FALSE(log.matching("WebsocketServer", severity_level::warning, "\"Connection attempt failed: ").empty());
}
