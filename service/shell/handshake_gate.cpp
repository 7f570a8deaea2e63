#include "handshake_gate.h"

bool HandshakeGate::enter(const handle& connection)
{
	// A connection freed without its handshake's end reported holds no
	// memory any more.
	for (auto it = handshakes_.begin(); it != handshakes_.end();)
		it = it->expired() ? handshakes_.erase(it) : std::next(it);
	if (handshakes_.size() >= max_handshakes)
		return false;
	handshakes_.insert(connection);
	return true;
}

bool HandshakeGate::leave(const handle& connection)
{
	return handshakes_.erase(connection) > 0;
}
