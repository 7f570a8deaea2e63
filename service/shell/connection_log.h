// The log lines a client can make the server write, bounded. websocketpp's
// lines name no connection: while the event loop handles one of a
// connection's events (a read, a write, a timer, its shutdown) that
// connection's ConnectionLog is the thread's current one, and otherwise the
// endpoint's EndpointLog is, so that every line the library writes on the
// event loop counts against one of them.
#ifndef VISION_SHELL_CONNECTION_LOG_H
#define VISION_SHELL_CONNECTION_LOG_H

#include <chrono>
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

// The lines not counted against an open connection: those about opening
// handshakes (refused, failed, timed out; with the access log open also
// those that succeeded), and the transport's own about any connection,
// from all clients together. Up to burst of them in each period are
// written; the rest are counted by text and summed up in one line
// (warning, "Log lines withheld in the last 10 s: N (...)") when that
// period ends.
class EndpointLog final : public ClientLines {
public:
	static constexpr unsigned burst = 5;
	static constexpr std::chrono::seconds period{10};

	EndpointLog(boost::asio::io_context& loop, ChannelLogger& logger);
	// Writes the sum of what is still counted. The event loop has ended.
	~EndpointLog();
	EndpointLog(const EndpointLog&) = delete;
	EndpointLog& operator=(const EndpointLog&) = delete;

	bool take(const std::string& text) override;

private:
	void report();

	LineLimit limit_;
	boost::asio::steady_timer timer_;
	bool armed_ = false;
	ChannelLogger& logger_;
};

// What one connection may log: until it is open its lines count against
// the endpoint's; from then on up to burst lines in each period are
// written, and the rest counted for one summing-up line when it ends.
class ConnectionLog final : public ClientLines {
public:
	static constexpr unsigned burst = 5;
	static constexpr std::chrono::seconds period{10};

	// Its lines count against the endpoint's until opened().
	void attempting(EndpointLog& endpoint) { endpoint_ = &endpoint; }
	void opened() { endpoint_ = nullptr; }

	bool take(const std::string& kind) override
	{
		return endpoint_ ? endpoint_->take(kind) : own_.take(kind);
	}
	// The lines withheld since it opened, as LineLimit::read_out() says.
	std::string read_out() { return own_.read_out(); }

private:
	EndpointLog* endpoint_ = nullptr;
	LineLimit own_{burst, period};
};

#endif
