#include "memory_return.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

// The sanitizers bring allocators of their own: glibc's trim and
// thresholds do not reach their memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MEMORY_RETURN_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MEMORY_RETURN_OWN_ALLOCATOR 1
#endif
#endif

#if defined(__GLIBC__) && !defined(MEMORY_RETURN_OWN_ALLOCATOR)
#define SKIP_UNLESS_GLIBC_HEAP() static_cast<void>(0)
#else
#define SKIP_UNLESS_GLIBC_HEAP() GTEST_SKIP() << "the heap here is not glibc's own"
#endif

namespace memory_return_test {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Resident bytes of the process.
std::size_t resident()
{
	std::ifstream statm("/proc/self/statm");
	std::size_t total = 0, pages = 0;
	statm >> total >> pages;
	return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void sleep_until(clock_type::time_point when)
{
	std::this_thread::sleep_until(when);
}

TEST(MemoryReturn, ServesABurstOfAsksWithAtMostOneReturnASecond)
{
	MemoryReturn memory;
	// A second return may only start a second after the first, which
	// starts after `before`, a third a second later: each count is judged
	// only when read before those moments.
	const auto before = clock_type::now();
	for (int i = 0; i < 1000; ++i) {
		memory.ask();
		std::this_thread::sleep_for(std::chrono::microseconds(100));
	}
	ASSERT_TRUE(e2e::waitUntil([&] { return memory.trims() >= 1; }, e2e::kMustCome));
	const std::uint64_t at_once = memory.trims();
	if (clock_type::now() < before + std::chrono::seconds(1)) {
		EXPECT_EQ(at_once, 1u);
	}
	sleep_until(before + milliseconds(1500));
	const std::uint64_t later = memory.trims();
	if (clock_type::now() < before + std::chrono::seconds(2)) {
		EXPECT_LE(later, 2u);
	}
}

TEST(MemoryReturn, ServesAnAskWithinTwoSecondsButNotBeforeTheGap)
{
	MemoryReturn memory;
	const auto first_ask = clock_type::now();
	memory.ask();
	ASSERT_TRUE(e2e::waitUntil([&] { return memory.trims() >= 1; }, first_ask + milliseconds(2500),
				   milliseconds(1)));

	const auto second_ask = clock_type::now();
	memory.ask();
	ASSERT_TRUE(e2e::waitUntil([&] { return memory.trims() >= 2; }, second_ask + milliseconds(2500),
				   milliseconds(1)));
	// The first return started after first_ask, the second a second later.
	EXPECT_GE(clock_type::now() - first_ask, std::chrono::seconds(1));
}

TEST(MemoryReturn, EndsPromptlyIdleOrWithAnAskPending)
{
	for (const bool pending : {false, true}) {
		SCOPED_TRACE(pending ? "ask pending" : "idle");
		auto memory = std::make_unique<MemoryReturn>();
		memory->ask();
		ASSERT_TRUE(e2e::waitUntil([&] { return memory->trims() >= 1; }, e2e::kMustCome,
					   milliseconds(1)));
		// A second ask now waits for the rest of the second.
		if (pending)
			memory->ask();
		const auto before = clock_type::now();
		memory.reset();
		EXPECT_LT(clock_type::now() - before, milliseconds(500));
	}
}

TEST(MemoryReturn, GivesAFragmentedFreedHeapBackToTheSystem)
{
	SKIP_UNLESS_GLIBC_HEAP();
	// Small blocks in the heap; one in 64 stays, so the free space lies
	// between blocks in use and no top of the heap can shrink by itself.
	constexpr std::size_t count = 120000, size = 512, kept_every = 64;
	std::vector<char*> blocks(count);
	const std::size_t start = resident();
	for (char*& block : blocks) {
		block = static_cast<char*>(std::malloc(size));
		ASSERT_NE(block, nullptr);
		std::memset(block, 0x5a, size);
	}
	std::size_t freed = 0;
	for (std::size_t i = 0; i < count; ++i) {
		if (i % kept_every == kept_every - 1)
			continue;
		std::free(blocks[i]);
		blocks[i] = nullptr;
		freed += size;
	}
	const std::size_t held = resident();
	ASSERT_GT(held, start + freed / 2) << "the freed blocks left the process without a return";

	MemoryReturn memory;
	memory.ask();
	EXPECT_TRUE(e2e::waitUntil([&] { return resident() < held - freed / 2; }, e2e::kMustCome))
		<< "resident " << resident() << " bytes, " << held << " before the return, " << freed << " freed";
	for (char* block : blocks)
		std::free(block);
}

TEST(MemoryReturn, FixedThresholdsKeepReturningLargeBlocksAtTheirFree)
{
	SKIP_UNLESS_GLIBC_HEAP();
	MemoryReturn::set_thresholds();
	// Left to itself glibc would put the second and later blocks in the
	// heap after the first was unmapped, and keep them there.
	constexpr std::size_t size = 8 << 20;
	for (int round = 0; round < 4; ++round) {
		SCOPED_TRACE(round);
		const std::size_t before = resident();
		char* block = static_cast<char*>(std::malloc(size));
		ASSERT_NE(block, nullptr);
		std::memset(block, 0x5a, size);
		ASSERT_GT(resident(), before + size / 2);
		std::free(block);
		EXPECT_LT(resident(), before + size / 4);
	}
}

} // namespace memory_return_test
