// The client every attack is measured against: on a thread of its own it
// sends a cheap command every 100 ms, reads everything at full speed, and
// times each of its replies from just before its request went out. Every
// reply goes to every client: its own are those to its command (which no
// attacker sends), past the waiting replies, in order.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

class WsTestClient;

namespace adversary {

class Victim {
public:
	using clock = std::chrono::steady_clock;

	// The command it sends; none of the attackers may send it.
	static constexpr const char *command = "get_state";
	static constexpr std::chrono::milliseconds every{ 100 };

	struct Result {
		bool admitted = false;
		unsigned sent = 0;
		unsigned answered = 0;
		// The longest wait for a reply, unanswered requests counted by
		// their age when it stopped.
		std::chrono::milliseconds worst{ 0 };
		// Binary messages (images) that came to it.
		unsigned images = 0;
		// Closed by the server (its close code; 0 for a dropped
		// connection), before stop().
		bool closed = false;
		int closeCode = 0;
		std::string closeReason;
	};

	// Connects from 127.0.0.1 and, once admitted, starts sending.
	explicit Victim(unsigned short port);
	bool admitted() const { return result_.admitted; }
	// Stops sending and waits out the replies due (at most grace past its
	// last request); what it saw. Closes the connection.
	Result stop(std::chrono::milliseconds grace);
	~Victim();
	Victim(const Victim &) = delete;
	Victim &operator=(const Victim &) = delete;

private:
	void run();
	// Takes one message: true when it was the reply to the oldest request.
	bool isOwnReply(const std::string &payload) const;

	std::unique_ptr<WsTestClient> client_;
	std::atomic<bool> stopping_{ false };
	std::chrono::milliseconds grace_{ 0 };
	Result result_;
	std::thread thread_;
};

} // namespace adversary
