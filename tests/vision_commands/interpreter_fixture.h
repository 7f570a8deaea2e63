// A vision program driven through its command interpreter as the websocket
// server drives it, with every emission of its JSON signal kept.
#ifndef TESTS_VISION_COMMANDS_INTERPRETER_FIXTURE_H
#define TESTS_VISION_COMMANDS_INTERPRETER_FIXTURE_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <boost/signals2/connection.hpp>
#include <nlohmann/json.hpp>

#include "vision_program.h"

// What the program emitted, from any thread.
class Replies {
public:
	void add(nlohmann::json reply)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		replies_.push_back(std::move(reply));
		changed_.notify_all();
	}
	// Waits until at least count replies arrived; false after 30 s.
	bool await(std::size_t count)
	{
		std::unique_lock<std::mutex> lock(mutex_);
		return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return replies_.size() >= count; });
	}
	std::vector<nlohmann::json> all() const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return replies_;
	}

private:
	mutable std::mutex mutex_; // guards replies_
	std::condition_variable changed_;
	std::vector<nlohmann::json> replies_;
};

class DrivenProgram {
public:
	// An empty program, or the program of a directory.
	explicit DrivenProgram(const boost::optional<std::string>& directory = boost::none)
		: program(std::make_unique<VisionProgram>(HalconDebug{}, directory))
	{
		// Emitted on the thread that runs the interpreter.
		connection_ = program->json_signal.connect([this](nlohmann::json reply) { replies.add(std::move(reply)); });
	}

	void start(bool offline)
	{
		program->json_interpreter({{"meta", {{"control", "start websocket mode"}, {"offline", offline}}}});
	}
	void stop() { program->json_interpreter({{"meta", {{"control", "stop websocket mode"}}}}); }
	void send(const std::string& command) { program->json_interpreter(request(command)); }

	static nlohmann::json request(const std::string& command) { return {{"meta", {{"command", command}}}}; }
	static nlohmann::json waiting(const std::string& command)
	{
		return {{"meta", {{"command", command}, {"active", 1}}}};
	}

	std::unique_ptr<VisionProgram> program;
	Replies replies;

private:
	boost::signals2::scoped_connection connection_;
};

// The reply to a command that is not in the table, as the tool sees it.
inline nlohmann::json unknown_reply(const std::string& command, bool offline)
{
	return {{"meta",
		 {{"VSM", {{"offline", offline}, {"version", "5.0.0"}}},
		  {"active", 0},
		  {"command", command},
		  {"error", 1},
		  {"errorId", 77117},
		  {"errorSource", 0},
		  {"errorString", "unknown /meta/command: '" + command + "'"}}}};
}

#endif
