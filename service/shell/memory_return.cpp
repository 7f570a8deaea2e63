#include "memory_return.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

void trim_heap()
{
#if defined(__GLIBC__)
	malloc_trim(0);
#endif
}

} // namespace

MemoryReturn::MemoryReturn() : thread_([this] { run(); }) {}

MemoryReturn::~MemoryReturn()
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		stop_ = true;
	}
	wake_.notify_one();
	thread_.join();
}

void MemoryReturn::ask()
{
	// Only the first ask after a return takes the lock, so the thread
	// cannot miss the wake-up between its check and its wait.
	if (asked_.exchange(true))
		return;
	{
		std::lock_guard<std::mutex> lock(mutex_);
	}
	wake_.notify_one();
}

void MemoryReturn::run()
{
	std::unique_lock<std::mutex> lock(mutex_);
	bool returned = false;
	clock::time_point last;
	for (;;) {
		wake_.wait(lock, [this] { return stop_ || asked_.load(); });
		if (stop_)
			return;
		if (returned && wake_.wait_until(lock, last + min_gap, [this] { return stop_; }))
			return;
		// Asks from here on wait for the next return.
		asked_.store(false);
		last = clock::now();
		returned = true;
		lock.unlock();
		trim_heap();
		trims_.fetch_add(1);
		lock.lock();
	}
}

void MemoryReturn::set_thresholds()
{
#if defined(__GLIBC__)
	// glibc raises its mmap threshold to the size of each mmapped block
	// freed (up to 32 MiB) and the trim threshold to twice that, so after
	// one large message is freed the next ones land in the heap and stay
	// there. Setting both fixes them: blocks of 1 MiB and more are always
	// mapped and unmapped at their free, and a free top of the heap over
	// 4 MiB is given back at once.
	mallopt(M_MMAP_THRESHOLD, 1 << 20);
	mallopt(M_TRIM_THRESHOLD, 4 << 20);
#endif
}
