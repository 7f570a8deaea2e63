/*
 * Counts the running calls under one mutex, so close() can wait for zero.
 */
#include "slot_gate.h"

void SlotGate::close()
{
	std::unique_lock<std::mutex> lock(mutex_);
	closed_ = true;
	idle_.wait(lock, [this] { return running_ == 0; });
}

bool SlotGate::enter()
{
	// Check and count share one lock, so close() misses no call.
	std::lock_guard<std::mutex> lock(mutex_);
	if (closed_)
		return false;
	running_++;
	return true;
}

void SlotGate::leave()
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (--running_ == 0)
		idle_.notify_all();
}
