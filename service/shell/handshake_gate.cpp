/*
 * Keeps one map entry per connection in its handshake, keyed by weak handles ordered by owner, so
 * an entry does not keep its connection alive and can still be found or erased once the connection
 * is gone. enter() adds, prove() marks and leave() removes; room is judged after expired entries
 * are swept.
 */
#include "handshake_gate.h"

#include <algorithm>

// A connection freed without its handshake's end reported holds no memory
// any more.
void HandshakeGate::forget_expired()
{
	for (auto it = handshakes_.begin(); it != handshakes_.end();)
		it = it->first.expired() ? handshakes_.erase(it) : std::next(it);
}

bool HandshakeGate::has_room()
{
	forget_expired();
	return handshakes_.size() < max_handshakes;
}

bool HandshakeGate::enter(const handle& connection, clock::time_point now)
{
	if (!has_room())
		return false;
	// A handle already counted keeps its first entry, so entering twice neither restarts its time
	// nor clears proven.
	handshakes_.emplace(connection, Handshake{now});
	return true;
}

void HandshakeGate::prove(const handle& connection)
{
	auto it = handshakes_.find(connection);
	if (it != handshakes_.end())
		it->second.proven = true;
}

bool HandshakeGate::leave(const handle& connection)
{
	return handshakes_.erase(connection) > 0;
}

std::vector<HandshakeGate::handle> HandshakeGate::unproven_since(clock::time_point since) const
{
	std::vector<std::pair<clock::time_point, handle>> found;
	for (const auto& [connection, handshake] : handshakes_)
		if (!handshake.proven && handshake.began <= since)
			found.emplace_back(handshake.began, connection);
	// Compares the times alone, as weak handles have no operator<.
	std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
	std::vector<handle> oldest_first;
	for (auto& [began, connection] : found)
		oldest_first.push_back(std::move(connection));
	return oldest_first;
}

std::optional<HandshakeGate::clock::time_point> HandshakeGate::oldest_unproven() const
{
	std::optional<clock::time_point> oldest;
	for (const auto& [connection, handshake] : handshakes_)
		if (!handshake.proven && (!oldest || handshake.began < *oldest))
			oldest = handshake.began;
	return oldest;
}
