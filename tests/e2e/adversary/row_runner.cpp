#include "row_runner.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "newcomer.h"
#include "victim.h"
#include "ws_test_client.h"

namespace adversary {

namespace {

using namespace e2e;
using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr unsigned short kWsPort = 8082;

// What the server promises its clients. The reply within 2 s is judged as
// promised beside a Release manager (the rows of the costliest commands
// run there in scripts/test.sh's release step); a sanitized manager does
// the same work two to three times slower, and is given that room.
constexpr milliseconds kReplyWithin{ kSanitized ? 5000 : 2000 };
constexpr milliseconds kAdmittedWithin{ 5000 };
constexpr std::chrono::seconds kSettlesWithin{ 10 };
constexpr std::size_t kLongestLine = 1024;
// Lines for everything the clients cause: 5 in a period of 10 s and the
// period's summing-up line; a window meets a period begun before it too.
std::size_t lineBudget(clock::duration window)
{
	return 6 * (std::size_t(std::chrono::duration_cast<std::chrono::seconds>(window).count()) / 10 + 2);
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
	return kSanitized ? "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=100"
			  : std::string();
}

double mb(long kb)
{
	return double(kb) / 1024.0;
}

std::string status(const Admission &a)
{
	return a.status.empty() ? std::string("none") : a.status;
}

} // namespace

void WsAdversary::SetUp()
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

void WsAdversary::TearDown()
{
	stopAll();
	// what the failure report prints: not the megabytes of log a flood
	// may leave
	if (watch)
		watch->trimOutput(256 * 1024);
	VisionCameraBase::TearDown();
}

void WsAdversary::runRows(const std::vector<Row> &rows, const MemoryBounds &bounds)
{
	const char *only = std::getenv("ZOQ_ADVERSARY_ROWS");
	const auto chosen = [only](const std::string &name) {
		if (!only)
			return true;
		std::istringstream parts(only);
		for (std::string part; std::getline(parts, part, '|');)
			if (name.find(part) != std::string::npos)
				return true;
		return false;
	};
	for (const Row &row : rows) {
		if (!chosen(row.name))
			continue;
		SCOPED_TRACE(row.name);
		runRow(row, bounds);
		ASSERT_TRUE(ipm->running()) << "the manager ended";
	}
}

void WsAdversary::runRow(const Row &row, const MemoryBounds &bounds)
{
	const clock::time_point waitStart = clock::now();
	std::vector<ServerConnection> left;
	EXPECT_TRUE(waitUntil([&] { return (left = heldConnections(kWsPort)).empty(); }, kMustCome, 100ms))
		<< left.size() << " connections of the rows before still open:" << describe(serverConnectionList(kWsPort));
	const milliseconds leftGone = std::chrono::duration_cast<milliseconds>(clock::now() - waitStart);
	// closed by the server, ending with the kernel: told, not waited for
	std::vector<ServerConnection> withKernel = serverConnectionList(kWsPort);
	withKernel.erase(std::remove_if(withKernel.begin(), withKernel.end(),
					[](const ServerConnection &c) { return c.held(); }),
			 withKernel.end());
	const long before = watch->rssKb();
	EXPECT_TRUE(watch->resetPeak()) << "the peak of the manager's memory cannot be reset";
	const ManagerWatch::Mark output = watch->mark();
	const clock::time_point rowStart = clock::now();

	std::optional<Victim> victim;
	if (!row.withoutVictim) {
		victim.emplace(kWsPort);
		EXPECT_TRUE(victim->admitted()) << "the victim was not admitted";
		std::this_thread::sleep_for(500ms); // its first replies before the attack
	}

	const Attacker attacker = row.attacker();
	std::atomic<bool> stop{ false };
	Evidence seen;
	const Attack attack{ kWsPort, stop, seen };
	const clock::time_point attackStart = clock::now();
	std::thread attacking([&] { attacker(attack); });
	std::thread posting;
	unsigned posted = 0;
	if (row.images)
		posting = std::thread([&] {
			for (clock::time_point next = clock::now(); !stop; next += 100ms) {
				postGrey(uint8_t(posted), posted);
				posted++;
				std::this_thread::sleep_until(next + 100ms); // the pace, at most
			}
		});
	std::this_thread::sleep_until(attackStart + 1s); // the attack under way
	const Admission other = arrive(kWsPort, "127.0.0.2", row.slotsFull);
	const Admission same = arrive(kWsPort, "127.0.0.1", row.slotsFull);
	std::this_thread::sleep_until(attackStart + row.attack);
	stop = true;
	attacking.join();
	if (posting.joinable())
		posting.join();
	const clock::time_point attackEnd = clock::now();

	long settled = watch->rssKb();
	waitUntil(
		[&] {
			settled = watch->rssKb();
			return settled <= before + bounds.settledKb;
		},
		attackEnd + kSettlesWithin, 100ms);
	const long peak = watch->peakKb();
	if (waitUntil([&] { return serverConnections(kWsPort) <= (victim ? 1u : 0u); }, attackEnd + kSettlesWithin,
		      100ms))
		seen.add(kConnectionsGone);
	// the victim's requests go on past the attack, and their replies come
	std::this_thread::sleep_until(attackEnd + 1s);
	const Victim::Result v = victim ? victim->stop(kReplyWithin + 1s) : Victim::Result{};
	if (victim)
		seen.add(kVictimImages, long(v.images));
	const ManagerWatch::Lines lines = watch->linesSince(output, row.images);
	const clock::duration window = clock::now() - rowStart;

	std::ostringstream figures;
	figures << std::fixed << std::setprecision(1) << "rows before gone in " << leftGone.count() << " ms";
	if (!withKernel.empty())
		figures << " (" << withKernel.size() << " closed, left with the kernel:" << describe(withKernel, " ")
			<< ")";
	figures << ", ";
	if (victim)
		figures << "victim worst " << v.worst.count() << " ms (" << v.answered << "/" << v.sent << " answered"
			<< (v.closed ? ", closed" : "") << ", " << v.images << " images), ";
	figures << "newcomers " << other.time.count() << " ms (" << status(other) << ") from another address, "
		<< same.time.count() << " ms (" << status(same) << ") from the same, peak " << std::showpos
		<< mb(peak - before) << " MB, settled " << mb(settled - before) << std::noshowpos << " MB, "
		<< lines.count << " lines (longest " << lines.longest << ")"
		<< (row.images ? ", " + std::to_string(posted) + " images posted" : std::string()) << "; seen: "
		<< seen.summary();
	std::cout << "[ row ] " << row.name << ": " << figures.str() << std::endl;

	for (const Expect &e : row.expect) {
		const long n = seen.count(e.what);
		EXPECT_TRUE(n >= e.least && n <= e.most)
			<< (e.premise ? "premise failed, the attack did not happen as named: \"" : "promise broken: \"")
			<< e.what << "\" seen " << n << " times, wanted " << e.least << " to " << e.most;
	}
	if (victim) {
		EXPECT_TRUE(victim->admitted() && v.sent > 0) << "premise failed: the victim sent nothing";
		EXPECT_FALSE(v.closed) << "the victim was closed: " << v.closeCode << " " << v.closeReason;
		EXPECT_EQ(v.answered, v.sent) << "requests of the victim unanswered";
		EXPECT_LE(v.worst, kReplyWithin) << "the victim waited for a reply";
	}
	const std::string wanted = row.slotsFull ? "503" : "101";
	for (const auto &[from, admission] :
	     { std::pair{ "another address", other }, std::pair{ "the same address", same } }) {
		EXPECT_EQ(admission.status, wanted) << (row.slotsFull ? "premise failed, the slots were not full: " : "")
						    << "a newcomer from " << from << " got " << status(admission);
		EXPECT_LE(admission.time, kAdmittedWithin) << "a newcomer from " << from << " waited for its answer";
	}
	const std::optional<long> peakRise = bounds.peakRiseKb ? (row.peakRiseKb ? row.peakRiseKb : bounds.peakRiseKb)
							       : std::nullopt;
	if (peakRise) {
		EXPECT_LT(peak - before, *peakRise) << "the manager's peak rose by " << mb(peak - before) << " MB";
	}
	EXPECT_LE(settled - before, bounds.settledKb)
		<< "the manager's memory did not come back within 10 s: " << mb(settled - before) << " MB more";
	EXPECT_LE(lines.count, lineBudget(window))
		<< "lines written in " << std::chrono::duration_cast<milliseconds>(window).count() << " ms";
	EXPECT_LE(lines.longest, kLongestLine) << "a line of " << lines.longest << " bytes: " << lines.longestStart;
}

} // namespace adversary
