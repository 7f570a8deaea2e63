// Attackers of the websocket server: each a function that runs on a thread
// of its own against the server on 127.0.0.1 until told to stop, and then
// ends within seconds (every wait it makes has a short deadline). None of
// them sends the victim's command. At most two open client connections
// each, so that a newcomer finds a slot beside the victim, unless said.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "attack_messages.h"

namespace adversary {

struct Attack {
	unsigned short port;
	const std::atomic<bool> &stop;

	bool going() const { return !stop; }
};

using Attacker = std::function<void(const Attack &)>;

// Opens a connection, sends the messages one after the other, and reads
// what comes at rate bytes a second until the attack stops; at full
// speed (rate 0, answering pings) on until their replies came, so that
// every message was handled (at most a minute).
Attacker sendsThenReads(std::vector<Message> messages, std::size_t rate = 0);
// The same on connections of its own, all at once (three leave the last
// slot to the victim: the slots are full).
Attacker sendAtOnce(std::vector<std::vector<Message>> messagesPerClient);
// Sends message after message as fast as the server takes them, reading
// nothing.
Attacker floodsWithoutReading(std::string message);
// Sends the message again and again (text, or binary data), reading every
// reply at full speed, a few in flight at a time.
Attacker floodsReading(std::string message, bool binary = false);
// Holds count connections in their opening handshake (a request line and
// nothing more), each opened again as soon as the server cuts it.
Attacker holdsHandshakes(std::size_t count);
// Connects, sends perConnection messages that are no JSON, drops the
// connection, and again.
Attacker reconnectsWithBadMessages(unsigned perConnection);
// Control frames (9 pings, 10 pongs) as fast as the server takes them,
// reading nothing.
Attacker controlFlood(unsigned char opcode);
// Sends a long binary message at rate bytes a second.
Attacker tricklesMessage(std::size_t rate);
// Sends a binary message longer than the server takes, and goes on
// sending after the refusal.
Attacker sendsOverLongBinary();
// Holds count open connections (answering pings), sending nothing.
Attacker holdsOpen(std::size_t count);

// How a connection ends, again and again, or once and lingering.
enum class Leaving {
	withoutCloseFrame, // a command, then the socket closed
	reset,		   // a command, then a reset
	halfClose,	   // a command, then its sending side shut: stays so
	beforeHandshake,   // TCP connect and close, no handshake
	closeHandshake,	   // open, close frame, the server's read, closed
	lingersAfterClose, // a close frame, then text frames, never reading
};
Attacker leaves(Leaving how);

// Several attackers at once, each on a thread of its own.
Attacker together(std::vector<Attacker> attackers);

} // namespace adversary
