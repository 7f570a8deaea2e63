// A client that arrives during an attack: how long its opening handshake
// takes from before its connect, from a given local address.
#pragma once

#include <chrono>
#include <string>

namespace adversary {

struct Admission {
	// The HTTP status of the last answer ("101": admitted); empty when the
	// server cut the connection or did not answer in time.
	std::string status;
	// From before the first connect to that answer, or to giving up.
	std::chrono::milliseconds time{ 0 };
};

// One client's opening handshake, admitted or not. With firstAnswer any
// answer ends it (where the slots are full on purpose, a 503 is the answer
// due); else a refusal for full slots (503: others were just leaving) is
// tried again after 100 ms until the time is up, as a tool would. An
// admitted newcomer leaves with a close handshake.
Admission arrive(unsigned short port, const std::string &from, bool firstAnswer,
		 std::chrono::milliseconds giveUp = std::chrono::seconds(8));

} // namespace adversary
