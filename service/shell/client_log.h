// The log lines clients make the server write, bounded as one: every line a
// client causes takes from one budget, whichever client it is and however
// often it reconnects. Lines the websocketpp library writes name no client,
// so the budget is the event loop's current ClientLines: every line written
// on the event loop (the library's, the server's own about its clients, and
// what the program writes there while it handles a client's message) is a
// client's doing.
#ifndef VISION_SHELL_CLIENT_LOG_H
#define VISION_SHELL_CLIENT_LOG_H

#include <chrono>
#include <cstddef>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "channel_logger.h"
#include "line_limit.h"

// What lines written on the calling thread count against. On the event
// loop only.
class ClientLines {
public:
	// The current one of the calling thread; none off the event loop.
	static ClientLines* current();
	// Makes one the current one while it lives.
	class Scope {
	public:
		explicit Scope(ClientLines& lines);
		~Scope();
		Scope(const Scope&) = delete;
		Scope& operator=(const Scope&) = delete;

	private:
		ClientLines* previous_;
	};

	// Whether a line of this kind may be written now; if not, it is counted.
	virtual bool take(const std::string& kind) = 0;

protected:
	~ClientLines() = default;
};

// The one budget of the lines that all clients together cause: up to burst
// of them in each period are written; the rest are counted by kind and
// summed up in one line (warning, "Log lines withheld in the last 10 s: N
// (...)") when that period ends. No such line is longer than longest_line
// bytes: what a client sent is quoted cut (quote_client_text), and a line
// of the library's or the program's is cut there.
class ClientLog final : public ClientLines {
public:
	static constexpr unsigned burst = 5;
	static constexpr std::chrono::seconds period{10};
	static constexpr std::size_t longest_line = 1024;

	ClientLog(boost::asio::io_context& loop, ChannelLogger& logger);
	// Writes the sum of what is still counted. The event loop has ended.
	~ClientLog();
	ClientLog(const ClientLog&) = delete;
	ClientLog& operator=(const ClientLog&) = delete;

	bool take(const std::string& kind) override;

private:
	void report();

	LineLimit limit_;
	boost::asio::steady_timer timer_;
	bool armed_ = false;
	ChannelLogger& logger_;
};

#endif
