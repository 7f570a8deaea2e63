// Bounds the memory that clients' messages in the making take. A message
// may be up to 32000000 bytes, and each of four clients may be sending one
// at once; the server holds what came of each until it is whole. So only
// slots clients at a time may have more than large_message bytes of a
// message in the making; the next one that gets there waits (its reads held
// back) until a slot is free, in the order they came. A slot is held until
// the message has been dealt with (parsed, handed to the program). While
// someone waits, a holder must keep up at least min_pace bytes a second
// (judged over each pace_window), or it would keep the others waiting for
// hours; one that does not is named by too_slow.
#ifndef VISION_SHELL_UPLOAD_GATE_H
#define VISION_SHELL_UPLOAD_GATE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class UploadGate {
public:
	using handle = std::weak_ptr<void>;
	using clock = std::chrono::steady_clock;

	static constexpr std::size_t slots = 2;
	static constexpr std::uint64_t large_message = 1024 * 1024;
	static constexpr std::uint64_t min_pace = 100 * 1000;
	static constexpr std::chrono::seconds pace_window{5};

	// received_of: what a connection has received in all.
	explicit UploadGate(std::function<std::uint64_t(const handle&)> received_of)
		: received_of_(std::move(received_of))
	{
	}

	// The connection has a message of more than large_message bytes in the
	// making: true when it holds a slot (or gets one now); false when it
	// waits.
	bool take(const handle& connection, clock::time_point now);
	// Its message is whole: it holds its slot until the message has been
	// dealt with, and is no longer judged by its pace.
	void whole(const handle& connection);
	// Its message has been dealt with, or it is gone: the connections that
	// got a slot it freed, to be let go.
	std::vector<handle> finish(const handle& connection, clock::time_point now);
	// While someone waits: the holders that received less than min_pace a
	// second over the last pace_window; the marks of the others move on.
	// Empty while no one waits.
	std::vector<handle> too_slow(clock::time_point now);

	bool someone_waits() const { return !waiting_.empty(); }
	bool holds(const handle& connection) const { return holders_.count(connection) > 0; }

private:
	struct Mark {
		clock::time_point at;
		std::uint64_t received;
		bool whole = false;
	};
	// The holders' pace is judged from now on.
	void mark_holders(clock::time_point now);

	std::function<std::uint64_t(const handle&)> received_of_;
	std::map<handle, Mark, std::owner_less<handle>> holders_;
	std::deque<handle> waiting_;
};

#endif
