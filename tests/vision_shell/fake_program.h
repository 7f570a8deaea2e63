// Stands in for the vision program on the other side of the websocket
// server: it has the program's interpreter slots and output signals, keeps
// what reaches it, and answers every command with {"meta":{"active":0,
// "command":<name>}} on its JSON signal.
#ifndef TESTS_VISION_SHELL_FAKE_PROGRAM_H
#define TESTS_VISION_SHELL_FAKE_PROGRAM_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

// An encoded image as the program's image signals carry it.
struct FakeImage {
	std::string bytes;
	const char* data() const { return bytes.data(); }
	std::size_t size() const { return bytes.size(); }
};

class FakeProgram {
public:
	FakeProgram() = default;
	FakeProgram(const FakeProgram&) = delete;
	FakeProgram& operator=(const FakeProgram&) = delete;

	boost::signals2::signal<void(const nlohmann::json&)> json_signal;
	boost::signals2::signal<void(FakeImage&)> bmp_signal;
	boost::signals2::signal<void(FakeImage&)> jpg_signal;

	void json_interpreter(nlohmann::json message);
	void binary_interpreter(std::string data);
	void connect_server(std::function<void(const nlohmann::json&)> json_slot, std::function<void(FakeImage&)> bmp_slot,
			    std::function<void(FakeImage&)> jpg_slot);
	void disconnect_server();
	bool server_connected() const;

	// What reached the interpreters, oldest first.
	std::optional<nlohmann::json> next_message(std::chrono::milliseconds timeout = std::chrono::seconds(10));
	std::optional<std::string> next_binary(std::chrono::milliseconds timeout = std::chrono::seconds(10));
	std::size_t pending_messages() const;

private:
	template <class T>
	std::optional<T> take(std::deque<T>& queue, std::chrono::milliseconds timeout);

	mutable std::mutex mutex_; // guards messages_, binaries_
	std::condition_variable changed_;
	std::deque<nlohmann::json> messages_;
	std::deque<std::string> binaries_;
	boost::signals2::connection outputs_[3];
};

#endif
