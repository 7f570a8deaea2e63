/*
 * Keeps the slot holders, each with a pace mark, and a queue of those waiting. take() adds to
 * either, and finish() moves the front of the queue into freed slots. Marks are judged only while
 * someone waits, so they are renewed when a queue forms or moves up.
 */
#include "upload_gate.h"

#include <algorithm>

namespace {

bool same(const UploadGate::handle& a, const UploadGate::handle& b)
{
	// Compares ownership, which works for expired handles too.
	return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

bool UploadGate::take(const handle& connection, clock::time_point now)
{
	if (holders_.count(connection))
		return true;
	// One already in line gets its slot from finish(), not here.
	const bool in_line =
		std::any_of(waiting_.begin(), waiting_.end(), [&](const handle& w) { return same(w, connection); });
	if (!in_line && holders_.size() < slots) {
		holders_.emplace(connection, Mark{now, received_of_(connection)});
		return true;
	}
	if (!in_line) {
		// Otherwise a holder's slow time before anyone waited would count against it.
		if (waiting_.empty())
			mark_holders(now);
		waiting_.push_back(connection);
	}
	return false;
}

void UploadGate::whole(const handle& connection)
{
	auto it = holders_.find(connection);
	if (it != holders_.end())
		it->second.whole = true;
}

std::vector<UploadGate::handle> UploadGate::finish(const handle& connection, clock::time_point now)
{
	holders_.erase(connection);
	waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
				      [&](const handle& w) { return same(w, connection); }),
		       waiting_.end());
	std::vector<handle> let_go;
	while (holders_.size() < slots && !waiting_.empty()) {
		handle next = waiting_.front();
		waiting_.pop_front();
		holders_.emplace(next, Mark{now, received_of_(next)});
		let_go.push_back(std::move(next));
	}
	if (!waiting_.empty() && !let_go.empty())
		mark_holders(now);
	return let_go;
}

std::vector<UploadGate::handle> UploadGate::too_slow(clock::time_point now)
{
	std::vector<handle> slow;
	if (waiting_.empty())
		return slow;
	for (auto& [connection, mark] : holders_) {
		if (mark.whole || now - mark.at < pace_window)
			continue;
		const std::uint64_t received = received_of_(connection);
		// Cut to whole seconds: after 5.9 s the holder needs 5 * 100000 = 500000 bytes.
		const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - mark.at).count();
		if (received - mark.received < min_pace * std::uint64_t(seconds))
			slow.push_back(connection);
		else
			mark = Mark{now, received};
	}
	return slow;
}

void UploadGate::mark_holders(clock::time_point now)
{
	// Carries whole over, so a complete message stays exempt from the pace.
	for (auto& [connection, mark] : holders_)
		mark = Mark{now, received_of_(connection), mark.whole};
}
