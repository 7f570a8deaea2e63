/*
 * Passes jobs from callers to one worker thread through a queue under a mutex. call() appends and
 * wakes the worker, and run() takes the front job and works on it unlocked. The destructor sets a
 * flag, which run() checks ahead of the queue, and joins.
 */
#include "program_thread.h"

#include <utility>

ProgramThread::ProgramThread(poster post) : post_(std::move(post)), thread_([this] { run(); }) {}

ProgramThread::~ProgramThread()
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		ending_ = true;
	}
	changed_.notify_all();
	thread_.join();
}

void ProgramThread::call(std::function<void()> work, std::function<void()> done)
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		jobs_.push_back(Job{std::move(work), std::move(done)});
	}
	changed_.notify_all();
}

std::size_t ProgramThread::pending() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return jobs_.size() + (running_ ? 1 : 0);
}

void ProgramThread::run()
{
	for (;;) {
		Job job;
		{
			std::unique_lock<std::mutex> lock(mutex_);
			changed_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
			if (ending_)
				return;
			job = std::move(jobs_.front());
			jobs_.pop_front();
			// Set under the same lock as the pop, so pending() does not miss the job in between.
			running_ = true;
		}
		job.work();
		// what the call held goes here, not on the event loop
		job.work = nullptr;
		if (job.done)
			post_(std::move(job.done));
		std::lock_guard<std::mutex> lock(mutex_);
		running_ = false;
	}
}
