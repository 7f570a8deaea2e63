// Bounds the connections in their opening handshake. Each holds, for up to
// the 5 s the handshake may take, its connection object with a 16384-byte
// read buffer and the request's header lines (up to 16000 bytes, parsed);
// any number of them would take any amount of memory before a single one
// is counted against the clients' slots. While max_handshakes are in
// progress the server accepts no more (newcomers wait in the listen
// backlog); a handshake that proved nothing (its opening request not read
// whole) may then be cut to make room for them.
#ifndef VISION_SHELL_HANDSHAKE_GATE_H
#define VISION_SHELL_HANDSHAKE_GATE_H

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <memory>
#include <vector>

class HandshakeGate {
public:
	using handle = std::weak_ptr<void>;
	using clock = std::chrono::steady_clock;

	static constexpr std::size_t max_handshakes = 16;

	// Whether another connection may be accepted now.
	bool has_room();
	// A new connection, accepted at now: true when it may go on with its
	// handshake; false when max_handshakes are in progress (it is not
	// counted then).
	bool enter(const handle& connection, clock::time_point now = clock::now());
	// Its opening request was read whole.
	void prove(const handle& connection);
	// The connection's handshake ended (it opened or failed); false when it
	// was not counted.
	bool leave(const handle& connection);
	std::size_t in_progress() const { return handshakes_.size(); }

	// The handshakes that proved nothing and began at or before since,
	// oldest first; and when the oldest of those that proved nothing
	// began (none when all proved something).
	std::vector<handle> unproven_since(clock::time_point since) const;
	std::optional<clock::time_point> oldest_unproven() const;

private:
	struct Handshake {
		clock::time_point began;
		bool proven = false;
	};
	void forget_expired();

	std::map<handle, Handshake, std::owner_less<handle>> handshakes_;
};

#endif
