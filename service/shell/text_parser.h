// Parses clients' long text messages on a thread of its own, so that the
// event loop, which serves every client, never spends the seconds a
// message of megabytes may take (a number of millions of digits is the
// slowest shape) on one client. Messages are parsed one at a time, in the
// order they came; each result is handed back to the event loop.
#ifndef VISION_SHELL_TEXT_PARSER_H
#define VISION_SHELL_TEXT_PARSER_H

#include <functional>
#include <string>

#include "program_thread.h"
#include "websocket_messages.h"

class TextParser {
public:
	using done_handler = std::function<void(TextMessage&)>;
	using poster = ProgramThread::poster;

	// Results are run on the event loop, as post puts them there. The
	// thread ends once the message in hand is parsed; results not yet run
	// on the loop are not run there.
	explicit TextParser(poster post) : worker_(std::move(post)) {}

	// classify_text_message(text) on the parser's thread, then done with
	// the result on the event loop. The text is freed once parsed.
	void parse(std::string text, done_handler done);

private:
	ProgramThread worker_; // the same one-at-a-time worker as the program's
};

#endif
