/*
 * Frees JSON values on a worker thread fed by a queue: release_later moves a filled array or
 * object in, and the worker takes them out in order. Queue and thread are created on first use,
 * and their destructor waits until the queue is drained.
 */
#include "value_release.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {

class ValueRelease {
public:
	ValueRelease() : thread_([this] { run(); }) {}

	~ValueRelease()
	{
		{
			std::lock_guard<std::mutex> lock(mutex_);
			ending_ = true;
		}
		changed_.notify_all();
		thread_.join();
	}

	void give(nlohmann::json&& value)
	{
		{
			std::lock_guard<std::mutex> lock(mutex_);
			values_.push_back(std::move(value));
		}
		changed_.notify_all();
	}

	std::size_t pending()
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return values_.size() + (freeing_ ? 1 : 0);
	}

private:
	void run()
	{
		std::unique_lock<std::mutex> lock(mutex_);
		for (;;) {
			changed_.wait(lock, [this] { return ending_ || !values_.empty(); });
			// Empty here means that ending_ woke the thread; while values are left it goes on,
			// even when ending.
			if (values_.empty())
				return;
			nlohmann::json value = std::move(values_.front());
			values_.pop_front();
			freeing_ = true;
			// The value is freed without the lock, so give need not wait for a large one; freeing_
			// keeps it counted in pending meanwhile.
			lock.unlock();
			value = nullptr;
			lock.lock();
			freeing_ = false;
		}
	}

	std::mutex mutex_; // guards values_, freeing_, ending_
	std::condition_variable changed_;
	std::deque<nlohmann::json> values_;
	bool freeing_ = false;
	bool ending_ = false;
	std::thread thread_; // last: starts once the members above exist
};

ValueRelease& value_release()
{
	static ValueRelease release;
	return release;
}

} // namespace

void release_later(nlohmann::json&& value)
{
	// Scalars and empty containers cost nothing to free.
	if ((value.is_array() || value.is_object()) && !value.empty())
		value_release().give(std::move(value));
	else
		value = nullptr;
}

std::size_t values_to_release()
{
	return value_release().pending();
}
