// Parses clients' long text messages on a thread of its own, so that the
// event loop, which serves every client, never spends the seconds a
// message of megabytes may take (a number of millions of digits is the
// slowest shape) on one client. Messages are parsed one at a time, in the
// order they came; each result is handed back to the event loop.
#ifndef VISION_SHELL_TEXT_PARSER_H
#define VISION_SHELL_TEXT_PARSER_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "websocket_messages.h"

class TextParser {
public:
	using done_handler = std::function<void(TextMessage&)>;
	using poster = std::function<void(std::function<void()>)>;

	// Results are run on the event loop, as post puts them there.
	explicit TextParser(poster post);
	// Ends the thread once the message in hand is parsed; results not yet
	// run on the loop are not run there.
	~TextParser();
	TextParser(const TextParser&) = delete;
	TextParser& operator=(const TextParser&) = delete;

	// classify_text_message(text) on the parser's thread, then done with
	// the result on the event loop. The text is freed once parsed.
	void parse(std::string text, done_handler done);

private:
	struct Job {
		std::string text;
		done_handler done;
	};
	void run();

	poster post_;
	std::mutex mutex_; // guards jobs_, ending_
	std::condition_variable changed_;
	std::deque<Job> jobs_;
	bool ending_ = false;
	std::thread thread_;
};

#endif
