// The websocket server of the real image processing manager (online, the
// sample program, against the simulated FPGA) under attack: one camera for
// the whole table of attackers, each run for a few seconds beside a victim
// client that sends a cheap command every 100 ms. For every attacker: the
// victim's every reply within 2 s of its request and the victim never
// closed; a newcomer admitted within 5 s, from another address and from
// the attacker's; the manager's peak memory less than 160 MB above where
// the row began and back within 32 MB of it within 10 s of the attack's
// end; the lines it wrote within one budget for all clients (5 a 10 s
// period and a summing-up line), none longer than 1024 bytes.
#include "vision_camera.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adversary/attack_messages.h"
#include "adversary/attackers.h"
#include "adversary/manager_watch.h"
#include "adversary/newcomer.h"
#include "adversary/victim.h"
#include "websocket_messages.h"
#include "ws_test_client.h"

namespace {

using namespace e2e;
using namespace adversary;
using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr unsigned short kWsPort = 8082;

// What the server promises its clients.
constexpr milliseconds kReplyWithin{ 2000 };
constexpr milliseconds kAdmittedWithin{ 5000 };
constexpr long kPeakRiseKb = 160 * 1024;
constexpr long kSettledKb = 32 * 1024;
constexpr std::chrono::seconds kSettlesWithin{ 10 };
constexpr std::size_t kLongestLine = 1024;
// Lines for everything the clients cause: 5 in a period of 10 s and the
// period's summing-up line; a window meets a period begun before it too.
std::size_t lineBudget(clock::duration window)
{
	return 6 * (std::size_t(std::chrono::duration_cast<std::chrono::seconds>(window).count()) / 10 + 2);
}

struct Row {
	const char *name;
	// made when the row runs: some hold tens of megabytes of text
	Attacker (*attacker)();
	std::chrono::seconds attack{ 3 };
	// Four clients hold the slots on purpose: a newcomer is to be
	// answered (503) in time, not admitted.
	bool slotsFull = false;
};

const std::vector<Row> &rows()
{
	static const std::vector<Row> table = {
		{ "nobody but the victim", [] { return together({}); } },
		// replies that quote the client
		{ "an unknown command with an 8 MB name, read at full speed",
		  [] { return sendsThenReads({ unknownCommand(8000000) }); } },
		{ "a 32 MB number", [] { return sendsThenReads({ hugeNumber(kMostBytes) }); } },
		{ "an 8 MB number", [] { return sendsThenReads({ hugeNumber(max_text_message) }); } },
		{ "an 8 MB bad token", [] { return sendsThenReads({ unterminatedString(8000000) }); } },
		// slow readers
		{ "a reply of megabytes read at 2000 B/s",
		  [] { return sendsThenReads({ pixelValues(400000) }, 2000); } },
		{ "an unknown command with a 3 MB name read at 2000 B/s",
		  [] { return sendsThenReads({ unknownCommand(3000000) }, 2000); } },
		{ "large replies flooded and read at full speed", [] { return floodsReading(pixelValues(100000).text); } },
		{ "commands flooded without reading", [] { return floodsWithoutReading(unknownCommand(16).text); } },
		// admission
		{ "16 opening handshakes held, each reconnected as it is cut", [] { return holdsHandshakes(16); } },
		{ "20 opening handshakes held, each reconnected as it is cut", [] { return holdsHandshakes(20); } },
		{ "100 opening handshakes held, each reconnected as it is cut", [] { return holdsHandshakes(100); } },
		{ "three idle clients hold the slots", [] { return holdsOpen(3); }, std::chrono::seconds(3), true },
		// the log
		{ "reconnecting after every 6 bad messages", [] { return reconnectsWithBadMessages(6); } },
		{ "unknown commands flooded on one connection", [] { return floodsReading(unknownCommand(1500).text); } },
		{ "failed commands flooded on one connection", [] { return floodsReading(failedCommand(1500).text); } },
		{ "binary data nobody announced, flooded",
		  [] { return floodsReading(std::string(1500, 'b'), true); } },
		{ "open_image with a bad JPEG quality, flooded", [] { return floodsReading(badJpegQuality().text); } },
		// memory
		{ "a million empty objects", [] { return sendsThenReads({ emptyObjects("objects", 999999) }); } },
		{ "as many empty objects as a message may hold", [] { return sendsThenReads({ emptyObjects("objects") }); } },
		{ "three clients at once sending 32 MB numbers",
		  [] {
			  return sendAtOnce({ { hugeNumber(kMostBytes) }, { hugeNumber(kMostBytes) },
					      { hugeNumber(kMostBytes) } });
		  },
		  std::chrono::seconds(3), true },
		{ "three clients at once sending 8 MB numbers",
		  [] {
			  return sendAtOnce({ { hugeNumber(max_text_message) }, { hugeNumber(max_text_message) },
					      { hugeNumber(max_text_message) } });
		  },
		  std::chrono::seconds(3), true },
		{ "three clients at once sending the costliest shapes",
		  [] {
			  return sendAtOnce({ { emptyObjects("shapes-a"), hugeNumber(max_text_message) },
					      { manyKeys("shapes-b"), longString("shapes-b") },
					      { deepNesting("shapes-c"), shortStrings("shapes-c") } });
		  },
		  std::chrono::seconds(3), true },
		// control frames and ways of sending and leaving
		{ "a ping flood", [] { return controlFlood(0x9); } },
		{ "a pong flood", [] { return controlFlood(0xA); } },
		{ "a message trickled at 100 B/s", [] { return tricklesMessage(100); } },
		{ "an over-long binary message, sent on after the refusal", [] { return sendsOverLongBinary(); } },
		{ "connections closed without a close frame", [] { return leaves(Leaving::withoutCloseFrame); } },
		{ "connections reset", [] { return leaves(Leaving::reset); } },
		{ "a half-closed connection", [] { return leaves(Leaving::halfClose); } },
		{ "connections opened and closed before their handshake",
		  [] { return leaves(Leaving::beforeHandshake); } },
		{ "connections opened and closed with a close handshake",
		  [] { return leaves(Leaving::closeHandshake); } },
		{ "a client that lingers after its close, sending on", [] { return leaves(Leaving::lingersAfterClose); } },
		// several at once
		{ "a slow reader, a flooder and 16 handshake holders at once",
		  [] {
			  return together({ sendsThenReads({ pixelValues(400000) }, 2000),
					    floodsWithoutReading(unknownCommand(16).text), holdsHandshakes(16) });
		  } },
		{ "a log flooder, a command flooder and connect cycles at once",
		  [] {
			  return together({ reconnectsWithBadMessages(6), floodsReading(unknownCommand(1500).text),
					    leaves(Leaving::beforeHandshake) });
		  } },
	};
	return table;
}

// A variable set for a while, then as it was.
class ScopedEnv {
public:
	ScopedEnv(const char *name, const std::string &value) : name_(name)
	{
		if (const char *old = std::getenv(name))
			old_ = old;
		setenv(name, value.c_str(), 1);
	}
	~ScopedEnv()
	{
		if (old_)
			setenv(name_, old_->c_str(), 1);
		else
			unsetenv(name_);
	}

private:
	const char *name_;
	std::optional<std::string> old_;
};

std::string appended(const char *name, const std::string &more)
{
	const char *old = std::getenv(name);
	return old && *old ? std::string(old) + ":" + more : more;
}

// AddressSanitizer keeps freed memory in its quarantine (256 MB by
// default) and its allocator returns little to the system: the manager's
// resident size would say nothing about memory returned. No quarantine,
// and free pages given back often.
std::string residentSizeAsanOptions()
{
#if defined(__SANITIZE_ADDRESS__) || (defined(__has_feature) && __has_feature(address_sanitizer))
	return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=100";
#else
	return {};
#endif
}

double mb(long kb)
{
	return double(kb) / 1024.0;
}

class WsAdversary : public VisionCameraBase {
protected:
	void SetUp() override
	{
		BrokerCamera::SetUp();
		if (HasFatalFailure())
			return;
		// The engine stand-in's Tcl keeps a block per thread that ran a
		// procedure past the process's end (the library's).
		const std::string suppressions = dir + "/lsan.supp";
		std::ofstream(suppressions) << "leak:libtcl8.6.so\n";
		const ScopedEnv lsan("LSAN_OPTIONS", "suppressions=" + suppressions);
		std::optional<ScopedEnv> asan;
		if (!residentSizeAsanOptions().empty())
			asan.emplace("ASAN_OPTIONS", appended("ASAN_OPTIONS", residentSizeAsanOptions()));
		startCamera(false);
		if (HasFatalFailure())
			return;
		watch.emplace(ipm->pid(), std::vector<std::string>{ dir + "/ipm.out", dir + "/ipm.err" });
		// the server listens once the program is up
		ASSERT_TRUE(waitUntil([] { return WsTestClient().connect("127.0.0.1", kWsPort); }, kMustCome, 100ms));
	}

	void TearDown() override
	{
		stopAll();
		// what the failure report prints: not the megabytes of log a
		// flood may leave
		if (watch)
			watch->trimOutput(256 * 1024);
		VisionCameraBase::TearDown();
	}

	void runRow(const Row &row);

	std::optional<ManagerWatch> watch;
};

void WsAdversary::runRow(const Row &row)
{
	EXPECT_TRUE(waitUntil([] { return serverConnections(kWsPort) == 0; }, kMustCome, 100ms))
		<< serverConnections(kWsPort) << " connections of the rows before still open";
	const long before = watch->rssKb();
	EXPECT_TRUE(watch->resetPeak()) << "the peak of the manager's memory cannot be reset";
	const ManagerWatch::Mark output = watch->mark();
	const clock::time_point rowStart = clock::now();

	Victim victim(kWsPort);
	EXPECT_TRUE(victim.admitted()) << "the victim was not admitted";
	std::this_thread::sleep_for(500ms); // its first replies before the attack

	const Attacker attacker = row.attacker();
	std::atomic<bool> stop{ false };
	const Attack attack{ kWsPort, stop };
	const clock::time_point attackStart = clock::now();
	std::thread attacking([&] { attacker(attack); });
	std::this_thread::sleep_until(attackStart + 1s); // the attack under way
	const Admission other = arrive(kWsPort, "127.0.0.2", row.slotsFull);
	const Admission same = arrive(kWsPort, "127.0.0.1", row.slotsFull);
	std::this_thread::sleep_until(attackStart + row.attack);
	stop = true;
	attacking.join();
	const clock::time_point attackEnd = clock::now();

	long settled = watch->rssKb();
	waitUntil(
		[&] {
			settled = watch->rssKb();
			return settled <= before + kSettledKb;
		},
		attackEnd + kSettlesWithin, 100ms);
	const long peak = watch->peakKb();
	// the victim's requests go on past the attack, and their replies come
	std::this_thread::sleep_until(attackEnd + 1s);
	const Victim::Result v = victim.stop(kReplyWithin + 1s);
	const ManagerWatch::Lines lines = watch->linesSince(output);
	const clock::duration window = clock::now() - rowStart;

	const auto status = [](const Admission &a) { return a.status.empty() ? std::string("none") : a.status; };
	std::ostringstream figures;
	figures << std::fixed << std::setprecision(1) << "victim worst " << v.worst.count() << " ms (" << v.answered
		<< "/" << v.sent << " answered" << (v.closed ? ", closed" : "") << "), newcomers "
		<< other.time.count() << " ms (" << status(other) << ") from another address, " << same.time.count()
		<< " ms (" << status(same) << ") from the same, peak " << std::showpos << mb(peak - before)
		<< " MB, settled " << mb(settled - before) << std::noshowpos << " MB, " << lines.count
		<< " lines (longest " << lines.longest << ")";
	std::cout << "[ row ] " << row.name << ": " << figures.str() << std::endl;

	EXPECT_FALSE(v.closed) << "the victim was closed: " << v.closeCode << " " << v.closeReason;
	EXPECT_EQ(v.answered, v.sent) << "requests of the victim unanswered";
	EXPECT_LE(v.worst, kReplyWithin) << "the victim waited for a reply";
	const std::string wanted = row.slotsFull ? "an answer" : "admission";
	for (const auto &[from, admission] :
	     { std::pair{ "another address", other }, std::pair{ "the same address", same } }) {
		EXPECT_TRUE(row.slotsFull ? !admission.status.empty() : admission.status == "101")
			<< "a newcomer from " << from << " got no " << wanted << " (" << status(admission) << ")";
		EXPECT_LE(admission.time, kAdmittedWithin) << "a newcomer from " << from << " waited for " << wanted;
	}
	EXPECT_LT(peak - before, kPeakRiseKb) << "the manager's peak rose by " << mb(peak - before) << " MB";
	EXPECT_LE(settled - before, kSettledKb)
		<< "the manager's memory did not come back within 10 s: " << mb(settled - before) << " MB more";
	EXPECT_LE(lines.count, lineBudget(window))
		<< "lines written in " << std::chrono::duration_cast<milliseconds>(window).count() << " ms";
	EXPECT_LE(lines.longest, kLongestLine) << "a line of " << lines.longest << " bytes: " << lines.longestStart;
}

TEST_F(WsAdversary, NoAttackerDelaysOthersRepliesKeepsNewcomersOutOrBloatsMemoryOrLog)
{
	// ZOQ_ADVERSARY_ROWS=text runs only the rows whose names hold it
	const char *only = std::getenv("ZOQ_ADVERSARY_ROWS");
	for (const Row &row : rows()) {
		if (only && std::string(row.name).find(only) == std::string::npos)
			continue;
		SCOPED_TRACE(row.name);
		runRow(row);
		ASSERT_TRUE(ipm->running()) << "the manager ended";
	}
}

} // namespace
