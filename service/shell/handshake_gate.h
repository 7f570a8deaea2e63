// Bounds the connections in their opening handshake. Each holds, for up to
// the 5 s the handshake may take, its connection object with a 16384-byte
// read buffer and the request's header lines (up to 16000 bytes, parsed);
// any number of them would take any amount of memory before a single one
// is counted against the clients' slots.
#ifndef VISION_SHELL_HANDSHAKE_GATE_H
#define VISION_SHELL_HANDSHAKE_GATE_H

#include <cstddef>
#include <memory>
#include <set>

class HandshakeGate {
public:
	using handle = std::weak_ptr<void>;

	static constexpr std::size_t max_handshakes = 16;

	// A new connection: true when it may go on with its handshake; false
	// when max_handshakes are in progress (it is not counted then).
	bool enter(const handle& connection);
	// The connection's handshake ended (it opened or failed); false when it
	// was not counted.
	bool leave(const handle& connection);
	std::size_t in_progress() const { return handshakes_.size(); }

private:
	std::set<handle, std::owner_less<handle>> handshakes_;
};

#endif
