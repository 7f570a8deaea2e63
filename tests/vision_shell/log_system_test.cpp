// The websocket library's log adapter, the record format with its thread
// letters, and the sinks and filter of LogSystem.
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <boost/filesystem.hpp>
#include <boost/log/core.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>

#include <gtest/gtest.h>
#include <websocketpp/concurrency/basic.hpp>

#include "log_capture.h"
#include "log_system.h"
#include "test_environment.h"
#include "ws_log_adapter.h"

namespace logging = boost::log;
namespace fs = boost::filesystem;
using websocketpp::log::alevel;
using websocketpp::log::elevel;

namespace {

using AccessLog = WSLogAdapter<websocketpp::concurrency::basic, alevel>;
using ErrorLog = WSLogAdapter<websocketpp::concurrency::basic, elevel>;

// A record of the logger, formatted, as a sink would write it.
std::string formatted(ChannelLogger& logger, severity_level severity, const std::string& message)
{
	LogCapture accept_all; // the core opens records only for a sink
	// The record is opened but never pushed to the core, so the sinks do not get it; only the
	// string returned here shows it.
	logging::record record = logger.open_record(logging::keywords::severity = severity);
	if (!record)
		return "(no record)";
	// The temporary stream attaches the message to the record when it is destroyed at the end of
	// this statement, so the message is there before lock() turns the record into a view.
	logging::record_ostream(record) << message;
	std::string text;
	logging::formatting_ostream stream(text);
	format_log_record(record.lock(), stream);
	// The formatting stream buffers its output; without the flush, text could still be incomplete
	// when it is returned.
	stream.flush();
	return text;
}

} // namespace

TEST(WSLogAdapter, ChannelsOfBothLogsMapToSeverities)
{
	struct Case {
		bool access;
		websocketpp::log::level channel;
		severity_level severity;
	};
	// Each row names a channel and the severity its record must get. Channels without a mapping of
	// their own, such as app and fail, and combinations of two channels are expected as fatal.
	const Case cases[] = {
		{true, alevel::connect, severity_level::info},
		{true, alevel::disconnect, severity_level::info},
		{true, alevel::endpoint, severity_level::info},
		{true, alevel::control, severity_level::debug},
		{true, alevel::message_header, severity_level::debug},
		{true, alevel::message_payload, severity_level::debug},
		{true, alevel::devel, severity_level::debug},
		{true, alevel::http, severity_level::debug},
		{true, alevel::frame_header, severity_level::trace},
		{true, alevel::frame_payload, severity_level::trace},
		{true, alevel::debug_handshake, severity_level::trace},
		{true, alevel::debug_close, severity_level::trace},
		{true, alevel::app, severity_level::fatal},
		{true, alevel::fail, severity_level::fatal},
		{true, alevel::connect | alevel::disconnect, severity_level::fatal},
		{false, elevel::devel, severity_level::trace},
		{false, elevel::library, severity_level::debug},
		{false, elevel::info, severity_level::info},
		{false, elevel::warn, severity_level::warning},
		{false, elevel::rerror, severity_level::error},
		{false, elevel::fatal, severity_level::fatal},
		{false, elevel::warn | elevel::rerror, severity_level::fatal},
	};
	AccessLog access(websocket_access_channels, websocketpp::log::channel_type_hint::access);
	ErrorLog errors(websocket_error_channels, websocketpp::log::channel_type_hint::error);
	// Opening all channels leaves the static set as the only limit, so whether a record is written
	// depends on static_test alone.
	access.set_channels(alevel::all);
	errors.set_channels(elevel::all);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.channel);
		// A fresh capture for each row keeps the records of earlier rows out of the count below.
		LogCapture log;
		if (c.access)
			access.write(c.channel, std::string("access record"));
		else
			errors.write(c.channel, "error record");
		bool in_static_set = c.access ? access.static_test(c.channel) : errors.static_test(c.channel);
		std::vector<LoggedRecord> records = log.records();
		// A channel outside the static set must write nothing even though all were opened, so its
		// severity in the table goes unchecked.
		if (!in_static_set) {
			EXPECT_TRUE(records.empty());
			continue;
		}
		ASSERT_EQ(records.size(), 1u);
		EXPECT_EQ(records[0].channel, "websocketpp");
		EXPECT_EQ(records[0].severity, c.severity);
		EXPECT_EQ(records[0].message, c.access ? "access record" : "error record");
	}
	// devel is outside both static sets of the server's endpoint.
	EXPECT_FALSE(access.static_test(alevel::devel));
	EXPECT_FALSE(errors.static_test(elevel::devel));
}

TEST(WSLogAdapter, WritesOnlyTheChannelsThatAreOpen)
{
	ErrorLog errors(websocket_error_channels, websocketpp::log::channel_type_hint::error);
	LogCapture log;
	// No channel is open until set_channels is called, though warn belongs to the static set.
	errors.write(elevel::warn, "closed at construction");
	errors.set_channels(elevel::warn | elevel::info);
	errors.clear_channels(elevel::info);
	errors.write(elevel::info, "cleared");
	errors.write(elevel::warn, "open");
	// Zero closes the channels that are open instead of leaving them as they were: warn was open
	// one line earlier.
	errors.set_channels(0);
	errors.write(elevel::warn, "all closed");
	std::vector<LoggedRecord> records = log.records();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(records[0].message, "open");
}

TEST(LogRecordFormat, WritesTimeLineChannelProcessThreadSeverityAndMessage)
{
	// Supplies the line number, time stamp, process and thread attributes that the expected format
	// shows.
	logging::add_common_attributes();
	ChannelLogger server(logging::keywords::channel = "WebsocketServer");
	ChannelLogger unnamed(logging::keywords::channel = "");
	// The form is "[time (#line)]<channel[process/letter]:severity> message". A question mark is
	// accepted for the letter, since the letters may be used up by the time this test runs.
	EXPECT_TRUE(std::regex_match(
		formatted(server, severity_level::warning, "slow client"),
		std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(#\d+\)\]<WebsocketServer\[[^/\]]+/[A-Z?]\]:warning> slow client)")));
	// With an empty channel the square brackets around process and thread go as well, leaving
	// "<process/letter:info>".
	EXPECT_TRUE(std::regex_match(formatted(unnamed, severity_level::info, "x"),
				     std::regex(R"(\[[-: \d]+ \(#\d+\)\]<[^/\[\]]+/[A-Z?]:info> x)")));
}

TEST(LogRecordFormat, ThreadsBeyondTheTwentySixthGetAQuestionMarkInsteadOfFailing)
{
	logging::add_common_attributes();
	// All alive at once, so that no thread identifier is used twice.
	std::vector<char> letters(30);
	std::mutex mutex;
	std::condition_variable all_done;
	std::size_t done = 0;
	std::vector<std::thread> threads;
	for (std::size_t i = 0; i < letters.size(); i++) {
		threads.emplace_back([&, i] {
			ChannelLogger logger(logging::keywords::channel = "T");
			// Formatting happens before the mutex is taken, so the threads can ask for their
			// letters concurrently.
			std::string text = formatted(logger, severity_level::info, "m");
			std::size_t slash = text.find('/');
			std::unique_lock<std::mutex> lock(mutex);
			// The letter follows the first slash. The '!' stands for a text without one and fails
			// the range check below.
			letters[i] = slash == std::string::npos ? '!' : text[slash + 1];
			done++;
			all_done.notify_all();
			// Each thread stays here until all 30 have stored their letter. The predicate sends
			// back those woken by earlier arrivals; the last arrival releases them all.
			all_done.wait(lock, [&] { return done == letters.size(); });
		});
	}
	for (std::thread& t : threads)
		t.join();
	std::set<char> seen;
	int unnamed = 0;
	for (char letter : letters) {
		if (letter == '?') {
			unnamed++;
			continue;
		}
		EXPECT_TRUE(letter >= 'A' && letter <= 'Z') << letter;
		EXPECT_TRUE(seen.insert(letter).second) << letter << " given twice";
	}
	// 30 threads share at most 26 letters, so at least 4 go without. There are more if other
	// threads of the process took letters before.
	EXPECT_GE(unnamed, 4);
}

// Each test gets a directory of its own, and what is written to std::clog lands in console_, where
// the tests read it back. The clog buffer and the core's filter belong to the whole process, so
// TearDown must put both back.
class LogSystemTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		clear_runtime_environment();
		saved_ = std::clog.rdbuf(console_.rdbuf());
		dir_ = fs::temp_directory_path() / fs::unique_path("shell-log-%%%%%%");
		fs::create_directories(dir_);
	}

	void TearDown() override
	{
		// std::clog outlives the fixture and must not keep pointing at the buffer of console_,
		// which is destroyed with it.
		std::clog.rdbuf(saved_);
		// A filter left in the core would hide records from the tests that run afterwards.
		logging::core::get()->reset_filter();
		fs::remove_all(dir_);
	}

	Configuration config(bool debug, bool verbose, const std::string& pattern = "")
	{
		Configuration config = test_configuration();
		config.debug = debug;
		config.verbose = verbose;
		config.logfile_pattern = pattern;
		return config;
	}

	// Logs one record per severity; the severities that reached the console.
	std::string log_every_severity()
	{
		// Each message ends in the number of its severity, so the last character of a console line
		// tells which one came through: "345" means that levels 0 to 2 were filtered out. The
		// result also shows order and repeats.
		ChannelLogger logger(logging::keywords::channel = "Test");
		for (int s = severity_level::trace; s <= severity_level::fatal; s++)
			BOOST_LOG_SEV(logger, static_cast<severity_level>(s)) << "record " << s;
		std::string shown;
		std::istringstream lines(console_.str());
		// Lines of other channels are passed over, so only this logger's records count.
		for (std::string line; std::getline(lines, line);)
			if (line.find("<Test[") != std::string::npos)
				shown += line.back();
		// Emptied so that the next call in the same test sees only its own records.
		console_.str("");
		return shown;
	}

	std::stringstream console_;
	std::streambuf* saved_ = nullptr;
	fs::path dir_;
};

TEST_F(LogSystemTest, FilterFollowsDebugAndVerbose)
{
	struct Case {
		bool debug, verbose;
		const char* shown;
	};
	// With neither flag the console starts at level 3; verbose alone lowers that to 2, debug alone
	// to 1, and both together to 0.
	const Case cases[] = {
		{false, false, "345"},
		{true, false, "12345"},
		{false, true, "2345"},
		{true, true, "012345"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::to_string(c.debug) + std::to_string(c.verbose));
		// Lives for one round only. A console sink left over from the round before would show each
		// digit twice.
		LogSystem system(config(c.debug, c.verbose));
		EXPECT_EQ(log_every_severity(), c.shown);
	}
	// Without a configuration the filter acts as with verbose alone.
	LogSystem plain;
	EXPECT_EQ(log_every_severity(), "2345");
}

TEST_F(LogSystemTest, SinksLeaveWithTheLogSystem)
{
	{
		LogSystem system(config(true, true));
		EXPECT_EQ(log_every_severity(), "012345");
	}
	// The scope above has ended, so no sink may be left that writes to the console.
	EXPECT_EQ(log_every_severity(), "");
}

TEST_F(LogSystemTest, FileSinkOnlyWithAPattern)
{
	{
		LogSystem system(config(false, false, (dir_ / "lh_%5N.log").string()));
		ChannelLogger logger(logging::keywords::channel = "Test");
		BOOST_LOG_SEV(logger, severity_level::error) << "to the file";
		// Configuring again with an empty pattern must drop the file sink while the LogSystem
		// lives on, so the next record may not reach the file.
		system.configure(config(false, false, ""));
		BOOST_LOG_SEV(logger, severity_level::error) << "console only";
	}
	// Read only after the LogSystem is gone, when its file has been closed. %5N is a counter of
	// five digits that starts at zero, hence lh_00000.log.
	std::vector<fs::path> files(fs::directory_iterator(dir_), fs::directory_iterator{});
	ASSERT_EQ(files.size(), 1u);
	EXPECT_EQ(files[0].filename(), "lh_00000.log");
	std::ifstream in(files[0].string());
	// The extra parentheses around the first argument keep this from being parsed as a function
	// declaration.
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	// regex_match must cover the whole text, so a second line such as "console only" would fail
	// it.
	EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[[^\]]+\]<Test\[[^\]]+\]:error> to the file\n)"))) << text;
}
