// The one wait of the tests: polls a condition until it holds or its
// deadline passes, so that a regression fails in bounded time rather than
// hanging (header only).
#pragma once

#include <chrono>
#include <thread>

namespace e2e {

using Deadline = std::chrono::steady_clock::time_point;

// The bound of a wait for what must come (a program's start or end, a log
// line, a register, an answer): far longer than any of these takes on a
// loaded machine, so that only its absence fails a test.
constexpr std::chrono::seconds kMustCome{ 30 };
// The same in milliseconds, for the client calls that take a count.
constexpr unsigned kMustComeMs = std::chrono::milliseconds(kMustCome).count();

// Calls cond every step until it returns true (true) or the deadline has
// passed (false). The last call comes after the deadline, so a condition
// that takes long itself still gets its last look.
template <class Cond>
bool waitUntil(Cond &&cond, Deadline end,
	       std::chrono::milliseconds step = std::chrono::milliseconds(20))
{
	for (;;) {
		if (cond())
			return true;
		if (std::chrono::steady_clock::now() >= end)
			return false;
		std::this_thread::sleep_for(step);
	}
}

// The same with a time-out from now.
template <class Cond>
bool waitUntil(Cond &&cond, std::chrono::milliseconds timeout,
	       std::chrono::milliseconds step = std::chrono::milliseconds(20))
{
	return waitUntil(cond, std::chrono::steady_clock::now() + timeout, step);
}

// A deadline timeout from now, for waits in several steps that share one.
inline Deadline deadlineIn(std::chrono::milliseconds timeout)
{
	return std::chrono::steady_clock::now() + timeout;
}

} // namespace e2e
