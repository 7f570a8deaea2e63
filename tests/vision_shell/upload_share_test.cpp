// Uploads are fair: each client may hold its own share of a message in the
// making without waiting, and only one at a time more than that.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server_test_access.h"
#include "shell_fixture.h"
#include "silent_client.h"

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

// Sends the payload of a message begun at rate bytes a second, a tenth of
// a second's worth at a time, until stopped or a write fails.
void trickle(SilentClient& client, const std::atomic<bool>& stop, std::size_t rate)
{
	clock_type::time_point next = clock_type::now();
	while (!stop && client.send_payload(rate / 10)) {
		next += 100ms;
		std::this_thread::sleep_until(next); // the pace, not a wait for an event
	}
}

} // namespace

// A 3 MB upload at 50 kB/s (a minute) stays within its share: two clients
// sending 32 MB at full speed after it began (one of them waits for the
// other's turn beyond its share) change nothing for it. All three arrive
// whole.
TEST_F(ServerTest, ASlowUploadWithinItsShareArrivesWholeBesideTwoLargeOnes)
{
	SKIP_WHERE_EMULATED();
	start_server();
	SilentClient slow;
	ASSERT_TRUE(slow.open("127.0.0.1", port()));
	WsTestClient big_a, big_b;
	ASSERT_TRUE(big_a.connect("127.0.0.1", port()));
	ASSERT_TRUE(big_b.connect("127.0.0.1", port()));
	admit({&big_a, &big_b});

	constexpr std::size_t slow_size = 3'000'000;
	const std::string big = pattern(32'000'000, 5);
	ASSERT_TRUE(slow.send_binary_start(slow_size, 0));
	// the slow one goes on at its pace while the large ones are written
	// (which takes seconds in a sanitized build)
	std::atomic<bool> paced{false};
	std::thread slow_sender([&] { paced = slow.send_paced(slow_size, 50'000); });
	big_a.send_binary(big);
	big_b.send_binary(big);
	slow_sender.join();
	ASSERT_TRUE(paced);

	std::size_t whole_big = 0;
	bool whole_slow = false;
	for (int i = 0; i < 3; i++) {
		std::optional<std::string> binary = program.next_binary(60s);
		ASSERT_TRUE(binary) << "only " << i << " of 3 uploads arrived";
		if (binary->size() == slow_size)
			whole_slow = *binary == std::string(slow_size, 'x');
		else
			whole_big += *binary == big;
	}
	EXPECT_TRUE(whole_slow);
	EXPECT_EQ(whole_big, 2u);
}

// What two other clients do while a 2 MB command is sent at full speed.
struct Neighbours {
	const char* name;
	// Starts what one neighbour does; it goes on until stop.
	std::function<void(SilentClient&, const std::atomic<bool>& stop)> behave;
};

class BesideUploadTest : public ServerTest, public ::testing::WithParamInterface<Neighbours> {};

// The command is answered within 10 s (judged from before it was sent)
// whatever the two neighbours hold: the turn beyond the share (and the
// wait for it) is theirs, not the command's.
TEST_P(BesideUploadTest, A2MBCommandAtFullSpeedIsAnsweredWithin10s)
{
	SKIP_WHERE_EMULATED();
	start_server();
	WsTestClient sender;
	ASSERT_TRUE(sender.connect("127.0.0.1", port()));
	admit({&sender});
	std::atomic<bool> stop{false};
	std::vector<std::unique_ptr<SilentClient>> neighbours;
	std::vector<std::thread> behaving;
	for (int i = 0; i < 2; i++) {
		neighbours.push_back(std::make_unique<SilentClient>());
		ASSERT_TRUE(neighbours.back()->open("127.0.0.1", port()));
		SilentClient& neighbour = *neighbours.back();
		behaving.emplace_back([&] { GetParam().behave(neighbour, stop); });
	}
	std::this_thread::sleep_for(500ms); // the neighbours under way
	const std::string name(2'000'000, 'z');
	const clock_type::time_point before = clock_type::now();
	sender.send_text(command_text(name));
	const bool answered = reply_arrives(sender, name);
	const clock_type::duration took = clock_type::now() - before;
	stop = true;
	for (std::thread& thread : behaving)
		thread.join();
	EXPECT_TRUE(answered);
	EXPECT_LT(took, 10s);
}

INSTANTIATE_TEST_SUITE_P(
	Neighbours, BesideUploadTest,
	::testing::Values(
		Neighbours{"slow32MBSenders",
			   [](SilentClient& client, const std::atomic<bool>& stop) {
				   // past its share at once: one holds the turn, the other waits for it
				   if (client.send_binary_start(32'000'000, 9'000'000, 20s))
					   trickle(client, stop, 100'000);
			   }},
		Neighbours{"emptyFrameSenders",
			   [](SilentClient& client, const std::atomic<bool>& stop) {
				   std::string empties;
				   for (int i = 0; i < 100; i++)
					   empties += SilentClient::frame(0x0, false, "");
				   if (!client.send_raw(SilentClient::frame(0x1, false, "")))
					   return;
				   client.start_sending(empties);
				   while (!stop)
					   std::this_thread::sleep_for(10ms); // until the command is answered
				   client.stop_sending();
			   }}),
	[](const auto& info) { return std::string(info.param.name); });
