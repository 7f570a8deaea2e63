// Attackers of the websocket server: each a function that runs on a thread
// of its own against the server on 127.0.0.1 until told to stop, and then
// ends within seconds (every wait it makes has a short deadline). None of
// them sends the victim's command. At most two open client connections
// each, so that a newcomer finds a slot beside the victim, unless said.
// Each tells what it saw (the attack as named, and what came of it) to
// the row's Evidence under the names given here in quotes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "attack_messages.h"
#include "evidence.h"

namespace adversary {

struct Attack {
	unsigned short port;
	const std::atomic<bool> &stop;
	Evidence &seen;

	bool going() const { return !stop; }
};

using Attacker = std::function<void(const Attack &)>;

// Opens a connection, sends the messages one after the other, and reads
// what comes at full speed (answering pings) until the attack stops and
// their replies came, so that every message was handled (at most a
// minute): "replies came", one for each.
Attacker sendsThenReads(std::vector<Message> messages);
// Sends the message, reads at full speed (a few bytes at a time) until
// the server began a message of 1 MB or more ("a reply of megabytes began
// to arrive"; 10 s at most), and from then on at rate bytes a second until
// the attack stops: "bytes read slowly".
// With afterImage it first asks for the next image ("open_image", BMP)
// and reads it at full speed: "an image delivered".
Attacker sendsThenReadsSlowly(Message message, std::size_t rate, bool afterImage = false);
// The same as sendsThenReads on connections of its own, all at once
// (three leave the last slot to the victim: the slots are full).
Attacker sendAtOnce(std::vector<std::vector<Message>> messagesPerClient);
// Sends message after message as fast as the server takes them, reading
// nothing: "messages sent".
Attacker floodsWithoutReading(std::string message);
// Sends the message again and again (text, or binary data), reading every
// reply at full speed, a few in flight at a time: "replies came", and
// "replies of megabytes came" for those of 1 MB or more.
Attacker floodsReading(std::string message, bool binary = false);
// Holds count connections in their opening handshake (a request line and
// nothing more), each opened again as soon as the server cuts it:
// "handshakes begun".
Attacker holdsHandshakes(std::size_t count);
// Connects, sends perConnection messages that are no JSON, drops the
// connection, and again: "connections", "replies came".
Attacker reconnectsWithBadMessages(unsigned perConnection);
// Control frames (9 pings, 10 pongs) as fast as the server takes them,
// reading nothing: "frames sent".
Attacker controlFlood(unsigned char opcode);
// Sends a long binary message at rate bytes a second: "bytes sent".
Attacker tricklesMessage(std::size_t rate);
// Sends a binary message longer than the server takes, and goes on
// sending after the refusal: "bytes sent".
Attacker sendsOverLongBinary();
// Holds count open connections (answering pings), sending nothing:
// "clients admitted".
Attacker holdsOpen(std::size_t count);

// Begins a text message and sends continuation frames of bytes bytes
// (spaces) each, as fast as the server takes them, reading what comes, until
// the server closes it or the attack stops: "frames sent", "closed 1008",
// "closed 1008 within 5 s" (from before its first frame), and "closed: "
// with the reason.
Attacker floodsContinuations(std::size_t bytes);
// count clients each holding a message open: its first frame, then an
// empty continuation frame every 100 ms; opened again once closed:
// "messages held open", "empty frames sent".
Attacker holdsMessagesOpen(std::size_t count);
// A binary message (an upload nobody announced, answered "<binary>") of
// bytes bytes, on a connection opened at once, sent after delay at rate
// bytes a second (0: as fast as the
// server takes it), reading everything at full speed: "<name> sent
// whole", "<name> answered", "<name> answered within <s> s" (from before
// its first byte); "<name> sending" once it sent 64 kB.
Attacker uploads(std::string name, std::size_t bytes, std::size_t rate, std::chrono::milliseconds delay,
		 std::chrono::seconds answerWithin);
// A live view: asks for the next image ("open_image", BMP) as soon as the
// one before came (or a second passed), reading at full speed: "images to
// the live view". Every image goes to every client.
Attacker viewsLive();
// Reads at rate bytes a second (0: nothing) with a small receive buffer
// until the attack stops, then reads what was left for it: "images to the
// slow reader", one for each image it got.
Attacker watchesImagesSlowly(std::size_t rate);
// rounds times: opens a connection, sends a text of bytes bytes that is
// long to parse, and resets the connection at once: "rounds".
Attacker closesDuringParse(unsigned rounds, std::size_t bytes);
// Merges a document of 1 MB into a function's, then patches it with the
// root copied four times, then reads it: "1 MB document merged", "the
// patch refused with the document error", "the document read back as
// merged".
Attacker growsDocument();
// Asks for the next image ("open_image", BMP) and once it came ("an image
// delivered"; the row hands images over) sends the message and waits for
// its reply (a minute at most): "replies came", and named when good(reply)
// holds for the reply parsed ("a reply not so: " and its meta else).
Attacker asks(Message message, std::string named, std::function<bool(const nlohmann::json &)> good);

// How a connection ends, again and again, or once and lingering.
enum class Leaving {
	withoutCloseFrame, // a command, then the socket closed
	reset,		   // a command, then a reset
	halfClose,	   // a command, then its sending side shut: stays so
	beforeHandshake,   // TCP connect and close, no handshake
	closeHandshake,	   // open, close frame, the server's read, closed
	lingersAfterClose, // a close frame, then text frames, never reading
};
// "connections", one for each opened.
Attacker leaves(Leaving how);

// Several attackers at once, each on a thread of its own.
Attacker together(std::vector<Attacker> attackers);

} // namespace adversary
