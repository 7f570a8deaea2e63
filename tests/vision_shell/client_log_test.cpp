// How many lines clients can make the server log: one budget for all of
// them together, whatever they repeat, however many connections they use
// and whoever writes the line (the server, websocketpp, the program while
// it handles a client's message): a few in each 10 s, no more than a share
// of them for one address, a count of the rest by kind, and no line longer
// than the bound.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/log/core.hpp>

#include "client_line_filter.h"
#include "client_log.h"
#include "log_capture.h"
#include "log_system.h"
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

namespace {

const std::string withheld_prefix = "Log lines withheld in the last ";

// A line the server writes for a client: taken first, then logged.
void server_line(ClientLines& lines, ChannelLogger& logger, const std::string& address, const std::string& kind,
		 int i = 0)
{
	ClientLines::Speaker speaker(address);
	if (lines.take(kind))
		SHELL_LOG(logger, warning) << address << " " << kind << " #" << i;
}

// A line the program writes of itself for a client, time stamp first.
void program_line(const std::string& address, const std::string& words, int i)
{
	ClientLines::Speaker speaker(address);
	std::clog << "[2026-12-17 11:07:" << 10 + i << "] " << words << " " << i << " failed: \"x" << i << "\""
		  << std::endl;
}

std::vector<std::string> lines_of(const std::string& text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

} // namespace

// Lines clients cause through each path to standard error: the server's
// records through the console sink and the program's own lines through
// the filter, on the event loop and on a thread of the program's.
struct BudgetCase {
	const char* name;
	// Writes the lines, the budget being the calling thread's ClientLines.
	std::function<void(ClientLog& budget, ChannelLogger& logger)> write;
	std::size_t written; // lines on standard error, the sum aside
	const char* shown;   // in one of the lines written
	const char* sum;     // what the summing-up line says after "10 s: "
};

void PrintTo(const BudgetCase& c, std::ostream* os)
{
	*os << c.name;
}

class ClientBudgetTest : public ::testing::TestWithParam<BudgetCase> {
protected:
	void TearDown() override { boost::log::core::get()->reset_filter(); }
};

TEST_P(ClientBudgetTest, CountsEachLineOnceAndSumsUpByKind)
{
	const BudgetCase& c = GetParam();
	filter_client_lines();
	LogSystem console;
	StreamCapture standard_error;
	ChannelLogger logger(boost::log::keywords::channel = "WebsocketServer");
	{
		ClientLog budget(logger);
		ClientLines::Scope scope(budget);
		const auto start = std::chrono::steady_clock::now();
		c.write(budget, logger);
		ASSERT_LT(std::chrono::steady_clock::now() - start, ClientLog::period) << "the case needs one period";
	}
	console.detach_sinks();
	std::size_t written = 0;
	bool shown = false;
	std::vector<std::string> sums;
	for (const std::string& line : lines_of(standard_error.take())) {
		const std::size_t at = line.find(withheld_prefix);
		if (at != std::string::npos) {
			sums.push_back(line.substr(at + withheld_prefix.size()));
			continue;
		}
		++written;
		shown = shown || line.find(c.shown) != std::string::npos;
	}
	EXPECT_EQ(written, c.written);
	EXPECT_TRUE(shown) << c.shown;
	ASSERT_EQ(sums.size(), 1u);
	EXPECT_EQ(sums[0], std::string("10 s: ") + c.sum);
}

INSTANTIATE_TEST_SUITE_P(
	Paths, ClientBudgetTest,
	::testing::Values(
		// Each record costs one line of the burst, not one for the record
		// and one for its way through std::clog.
		BudgetCase{"ServerLinesThroughTheConsole",
			   [](ClientLog& budget, ChannelLogger& logger) {
				   for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
					   for (int i = 0; i < 2; i++)
						   server_line(budget, logger, address, "parse error on input", i);
			   },
			   5, "10.0.0.3 parse error on input #0", "1 (parse error on input: 1)"},
		// One address's flood takes its share; the next address is heard.
		BudgetCase{"OneAddressFloods",
			   [](ClientLog& budget, ChannelLogger& logger) {
				   for (int i = 0; i < 100; i++)
					   server_line(budget, logger, "10.0.0.1", "message refused", i);
				   server_line(budget, logger, "10.0.0.2", "parse error on input");
			   },
			   3, "10.0.0.2 parse error on input #0", "98 (message refused: 98)"},
		// Known by their words, not by their time stamps and numbers.
		BudgetCase{"ProgramLinesWithTimeStamps",
			   [](ClientLog&, ChannelLogger&) {
				   for (int i = 0; i < 7; i++)
					   program_line("10.0.0.1", "command", i);
				   for (int i = 0; i < 4; i++)
					   program_line("10.0.0.1", "unknown parameter", i);
			   },
			   2, "] command 1 failed: \"x1\"", "9 (command: 5, unknown parameter: 4)"},
		// The program's thread for clients takes from the same budget.
		BudgetCase{"ProgramOnAThreadOfItsOwn",
			   [](ClientLog& budget, ChannelLogger& logger) {
				   for (const char* address : {"10.0.0.1", "10.0.0.2"})
					   for (int i = 0; i < 2; i++)
						   server_line(budget, logger, address, "message refused", i);
				   std::thread program([&budget] {
					   ClientLines::Scope scope(budget);
					   for (int i = 0; i < 3; i++)
						   program_line("10.0.0.3", "command", i);
				   });
				   program.join();
				   server_line(budget, logger, "10.0.0.4", "message refused");
			   },
			   5, "] command 0 failed", "3 (command: 2, message refused: 1)"}),
	[](const ::testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

// Takes from several threads at once lose no line and overdraw nothing.
TEST(ClientLog, ThreadsTakingAtOnceShareOneBudget)
{
	constexpr int threads = 4;
	constexpr int tries = 1000;
	LogCapture log;
	ChannelLogger logger(boost::log::keywords::channel = "WebsocketServer");
	std::vector<int> taken(threads, 0);
	std::chrono::steady_clock::duration elapsed{};
	{
		ClientLog budget(logger);
		std::mutex mutex;
		std::condition_variable go;
		bool started = false;
		std::vector<std::thread> takers;
		for (int t = 0; t < threads; t++)
			takers.emplace_back([&, t] {
				ClientLines::Scope scope(budget);
				ClientLines::Speaker speaker("10.0.0." + std::to_string(t));
				{
					std::unique_lock<std::mutex> lock(mutex);
					go.wait(lock, [&] { return started; });
				}
				for (int i = 0; i < tries; i++)
					taken[std::size_t(t)] += budget.take("flood " + std::to_string(i));
			});
		const auto start = std::chrono::steady_clock::now();
		{
			std::lock_guard<std::mutex> lock(mutex);
			started = true;
		}
		go.notify_all();
		for (std::thread& taker : takers)
			taker.join();
		elapsed = std::chrono::steady_clock::now() - start;
	}
	const auto periods = static_cast<int>(elapsed / ClientLog::period) + 1;
	int written = 0;
	for (int t = 0; t < threads; t++) {
		EXPECT_LE(taken[std::size_t(t)], periods * int(ClientLog::share)) << t;
		written += taken[std::size_t(t)];
	}
	EXPECT_GE(written, int(ClientLog::burst)) << "the first period's burst is used";
	EXPECT_LE(written, periods * int(ClientLog::burst));
	std::size_t withheld = 0;
	for (const LoggedRecord& r : log.matching("WebsocketServer", severity_level::warning, withheld_prefix)) {
		const std::string counts = r.message.substr(r.message.find(": ") + 2);
		withheld += std::stoul(counts);
		EXPECT_EQ(counts.find(" (flood: "), counts.find(' ')) << r.message;
	}
	EXPECT_EQ(written + withheld, std::size_t(threads * tries));
}

// The sum comes when its period ends, without a line to bring it, and
// once.
TEST(ClientLog, SumsUpAPeriodOnceItEndsWithoutAnotherLine)
{
	LogCapture log;
	ChannelLogger logger(boost::log::keywords::channel = "WebsocketServer");
	const std::string sum = withheld_prefix + "1 s: 1 (message refused: 1)";
	{
		ClientLog budget(logger, std::chrono::seconds(1));
		ClientLines::Speaker speaker("10.0.0.1");
		const auto before = std::chrono::steady_clock::now();
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(budget.take("message refused"), i < 2) << i;
		ASSERT_TRUE(log.wait_for("WebsocketServer", severity_level::warning, withheld_prefix,
					 std::chrono::seconds(30)));
		EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
		// A new period, a new share.
		EXPECT_TRUE(budget.take("message refused"));
	}
	const std::vector<LoggedRecord> sums = log.matching("WebsocketServer", severity_level::warning, withheld_prefix);
	ASSERT_EQ(sums.size(), 1u);
	EXPECT_EQ(sums[0].message, sum);
}
