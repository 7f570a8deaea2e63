// One camera (online, the sample program) for a table of attackers, each
// run for a few seconds beside a victim client that sends a cheap command
// every 100 ms. For every row: its premise (the attack happened as named,
// from what the attackers saw) and its own promises; the victim's every
// reply within 2 s of its request and the victim never closed; a newcomer
// admitted within 5 s, from another address and from the attacker's (or,
// where the row fills the slots, answered 503); the manager's memory
// within the test's bounds; the lines it wrote within one budget for all
// clients (5 a 10 s period and a summing-up line), none longer than 1024
// bytes.
#pragma once

#include "vision_camera.h"

#include <chrono>
#include <climits>
#include <optional>
#include <utility>
#include <vector>

#include "attackers.h"
#include "manager_watch.h"

namespace adversary {

// A count an attacker told (Evidence): at least least, at most most. A
// premise says the attack happened as named; without it the row tests
// nothing and fails so.
struct Expect {
	Expect(const char *what, long least = 1, long most = LONG_MAX, bool premise = true)
		: what(what), least(least), most(most), premise(premise)
	{
	}

	const char *what;
	long least;
	long most;
	bool premise;
};

// A promise of the server, checked as an Expect is.
inline Expect promise(const char *what, long least = 1, long most = LONG_MAX)
{
	return { what, least, most, false };
}

struct Row {
	Row(const char *name, Attacker (*attacker)(), std::vector<Expect> expect = {},
	    std::chrono::seconds attack = std::chrono::seconds(3), bool slotsFull = false, bool images = false,
	    bool withoutVictim = false, std::optional<long> peakRiseKb = std::nullopt)
		: name(name), attacker(attacker), expect(std::move(expect)), attack(attack), slotsFull(slotsFull),
		  images(images), withoutVictim(withoutVictim), peakRiseKb(peakRiseKb)
	{
	}

	const char *name;
	// made when the row runs: some hold tens of megabytes of text
	Attacker (*attacker)();
	std::vector<Expect> expect;
	std::chrono::seconds attack;
	// The attackers hold every slot on purpose: a newcomer is to be
	// answered 503 in time, not admitted.
	bool slotsFull;
	// The FPGA hands over images all the while (about ten a second).
	bool images;
	// No victim: the attackers take its slot too.
	bool withoutVictim;
	// A bound of the peak's rise of the row's own, where peaks are judged.
	std::optional<long> peakRiseKb;
};

// What a test holds the manager's memory to in every row; none for a
// bound not judged.
struct MemoryBounds {
	std::optional<long> peakRiseKb;
	long settledKb;
};

// What the runner adds to a row's Evidence after the attack.
constexpr const char *kConnectionsGone = "the attackers' connections gone within 10 s";
constexpr const char *kVictimImages = "images to the victim";

class WsAdversary : public e2e::VisionCameraBase {
protected:
	void SetUp() override;
	void TearDown() override;

	// Runs the rows whose names hold one of the texts of
	// ZOQ_ADVERSARY_ROWS, parted by '|' (all when unset).
	void runRows(const std::vector<Row> &rows, const MemoryBounds &bounds);
	void runRow(const Row &row, const MemoryBounds &bounds);

	std::optional<ManagerWatch> watch;
};

// Whether this build runs with AddressSanitizer (its allocator returns
// memory otherwise than glibc's).
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
	true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
	true;
#else
	false;
#endif
#else
	false;
#endif

} // namespace adversary
