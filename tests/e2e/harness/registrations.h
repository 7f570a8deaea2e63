// The modules' registrations as the broker logs them, for tests that start
// a module again and wait until the broker has taken it back (header only).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "child_process.h"
#include "wait_until.h"

namespace e2e {

// How many registrations of module id the broker has logged so far.
inline size_t registrations(const ChildProcess &broker, unsigned id)
{
	const std::string text = "IPSM " + std::to_string(id) + " has been successfully registered";
	const std::string log = broker.stderrText();
	size_t n = 0;

	for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size())
		n++;
	return n;
}

// Waits until the broker has logged more than `before` registrations of
// module id; false after the time-out.
inline bool waitRegistrations(const ChildProcess &broker, unsigned id, size_t before,
			      std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
	return waitUntil([&] { return registrations(broker, id) > before; }, timeout);
}

} // namespace e2e
