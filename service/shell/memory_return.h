// Gives the heap memory the process has freed back to the system, off the
// caller's thread and at most once a second, so the event loop may ask
// after every large release without paying for the walk of the heap.
#ifndef VISION_SHELL_MEMORY_RETURN_H
#define VISION_SHELL_MEMORY_RETURN_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class MemoryReturn {
public:
	MemoryReturn(const MemoryReturn&) = delete;
	MemoryReturn& operator=(const MemoryReturn&) = delete;

	MemoryReturn();
	// Ends the thread at once, a pending ask or not.
	~MemoryReturn();

	// Asks for a return; cheap, non-blocking, from any thread. Asks before
	// the next return are served by it together.
	void ask();

	// Fixes the allocator's mmap and trim thresholds for the process
	// (glibc; elsewhere nothing). Call once at start.
	static void set_thresholds();

	// Returns done so far.
	std::uint64_t trims() const { return trims_.load(); }

private:
	using clock = std::chrono::steady_clock;
	static constexpr std::chrono::seconds min_gap{1};

	void run();

	std::atomic<bool> asked_{false};
	std::atomic<std::uint64_t> trims_{0};
	std::mutex mutex_; // guards stop_; held around the wake-up of asked_
	std::condition_variable wake_;
	bool stop_ = false;
	std::thread thread_; // last: starts once the members above exist
};

#endif
