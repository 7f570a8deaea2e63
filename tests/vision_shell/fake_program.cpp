/*
 * Queues the messages and binaries handed to the interpreters until a test thread takes them,
 * oldest first, or its wait times out. Both queues share one mutex and one condition variable. A
 * JSON command is also answered on json_signal, on the calling thread, while a binary gets no
 * answer.
 */
#include "fake_program.h"

void FakeProgram::json_interpreter(nlohmann::json message)
{
	std::optional<std::string> command;
	// Copied out before the message is moved into the queue below.
	if (message.is_object() && message.contains("meta") && message["meta"].contains("command"))
		command = message["meta"]["command"].get<std::string>();
	{
		std::lock_guard<std::mutex> lock(mutex_);
		messages_.push_back(std::move(message));
	}
	changed_.notify_all();
	// Sent after queueing, so whoever sees the reply finds the message queued, and without the
	// lock, so a slot may call pending_messages().
	if (command)
		json_signal({{"meta", {{"command", *command}, {"active", 0}}}});
}

void FakeProgram::binary_interpreter(std::string data)
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		binaries_.push_back(std::move(data));
	}
	changed_.notify_all();
}

void FakeProgram::connect_server(std::function<void(const nlohmann::json&)> json_slot,
				 std::function<void(FakeImage&)> bmp_slot, std::function<void(FakeImage&)> jpg_slot)
{
	outputs_[0] = json_signal.connect(std::move(json_slot));
	outputs_[1] = bmp_signal.connect(std::move(bmp_slot));
	outputs_[2] = jpg_signal.connect(std::move(jpg_slot));
}

void FakeProgram::disconnect_server()
{
	for (auto& output : outputs_)
		if (output.connected())
			output.disconnect();
}

bool FakeProgram::server_connected() const
{
	return outputs_[0].connected() && outputs_[1].connected() && outputs_[2].connected();
}

template <class T>
std::optional<T> FakeProgram::take(std::deque<T>& queue, std::chrono::milliseconds timeout)
{
	std::unique_lock<std::mutex> lock(mutex_);
	// Either queue's arrivals wake this wait, so the predicate checks the queue asked for.
	if (!changed_.wait_for(lock, timeout, [&queue] { return !queue.empty(); }))
		return std::nullopt;
	T item = std::move(queue.front());
	queue.pop_front();
	return item;
}

std::optional<nlohmann::json> FakeProgram::next_message(std::chrono::milliseconds timeout)
{
	return take(messages_, timeout);
}

std::optional<std::string> FakeProgram::next_binary(std::chrono::milliseconds timeout)
{
	return take(binaries_, timeout);
}

std::size_t FakeProgram::pending_messages() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return messages_.size();
}
