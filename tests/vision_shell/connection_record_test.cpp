// One record per connection, erased in one place: connections closed at
// any moment of what the server does for them leave nothing behind.
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "server_test_access.h"
#include "shell_fixture.h"
#include "silent_client.h"

#include "wait_until.h"

using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true; // freed memory is kept in quarantine
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// The process's resident memory in bytes.
std::size_t resident_bytes()
{
	std::ifstream statm("/proc/self/statm");
	std::size_t pages = 0, resident = 0;
	statm >> pages >> resident;
	return resident * std::size_t(::sysconf(_SC_PAGESIZE));
}

// What a client has the server doing when it goes.
struct Moment {
	const char* name;
	std::function<bool(SilentClient&)> act; // false when a write failed
};

const std::string long_text = command_text(std::string(200'000, 'p')); // parsed on the parser's thread

const Moment moments[] = {
	{"parse", [](SilentClient& c) { return c.send_text(long_text); }},
	{"program call", [](SilentClient& c) { return c.send_text(command_text("churn")); }},
	{"beyond its pace",
	 [](SilentClient& c) {
		 std::string commands;
		 for (int i = 0; i < 150; i++)
			 commands += SilentClient::frame(0x1, true, command_text("paced"));
		 return c.send_raw(commands);
	 }},
	{"waiting for the upload turn", [](SilentClient& c) { return c.send_binary_start(1'000'000, 100'000); }},
	{"lingering", [](SilentClient& c) { return c.send_binary_start(40'000'000, 1000); }},
	{"in an empty message", [](SilentClient& c) { return c.send_raw(SilentClient::frame(0x1, false, "")); }},
	{"open", [](SilentClient&) { return true; }},
};

} // namespace

// 1000 clients go (a reset each) while the server parses their message,
// runs the program for it, holds their reads for their pace or for the
// upload turn (another client holds it throughout), lingers after refusing
// their message, or waits for the rest of a message. Once they are gone no
// record and no held connection is left, no call of theirs waits for the
// program, the turn is free, and the memory the process holds has not
// grown with the number of them.
TEST_F(ServerTest, ThousandClosesAtEveryMomentLeaveNoRecordAndNoHeldConnection)
{
	SKIP_WHERE_EMULATED();
	start_server();
	ASSERT_TRUE(WebsocketServerTestAccess::upload_share(*server, 64 * 1024));
	SilentClient holder;
	ASSERT_TRUE(holder.open("127.0.0.1", port()));
	ASSERT_TRUE(holder.send_binary_start(1'000'000, 200'000));
	ASSERT_TRUE(e2e::waitUntil([&] { return WebsocketServerTestAccess::upload_turns(*server) == 1u; }, 30s));

	constexpr std::size_t closes = 1001;
	constexpr std::size_t warm = 200;
	std::size_t resident_warm = 0;
	for (std::size_t i = 0; i < closes; i++) {
		if (i == warm)
			resident_warm = resident_bytes();
		const Moment& moment = moments[i % std::size(moments)];
		std::unique_ptr<SilentClient> client;
		// the slots free up as the server sees the resets
		ASSERT_TRUE(e2e::waitUntil(
			[&] {
				client = std::make_unique<SilentClient>();
				return client->open("127.0.0.1", port());
			},
			30s))
			<< i;
		EXPECT_TRUE(moment.act(*client)) << moment.name;
		client->reset();
	}
	holder.reset();
	EXPECT_TRUE(e2e::waitUntil([&] { return WebsocketServerTestAccess::records(*server) == 0u; }, 30s))
		<< *WebsocketServerTestAccess::records(*server) << " records left";
	EXPECT_EQ(WebsocketServerTestAccess::held_connections(*server), 0u);
	EXPECT_EQ(WebsocketServerTestAccess::upload_turns(*server), 0u);
	EXPECT_TRUE(e2e::waitUntil([&] { return WebsocketServerTestAccess::program_calls(*server) == 0u; }, 30s));
	if (!sanitized) {
		const std::size_t resident_end = resident_bytes();
		std::cout << "resident after " << warm << " closes: " << resident_warm / 1024 << " KiB, after "
			  << closes << ": " << resident_end / 1024 << " KiB\n";
		EXPECT_LT(resident_end, resident_warm + 32 * 1024 * 1024);
	}
}
