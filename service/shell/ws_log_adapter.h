// The websocket library's logging policy, writing into the runtime's logging
// system on the channel "websocketpp" instead of onto a stream. The endpoint
// makes one for its access log (names websocketpp::log::alevel) and one for
// its error log (websocketpp::log::elevel); each maps the library's levels
// to severities. Lines at info and above written where a ClientLines is
// current (the event loop) are bounded as it says, each known by the kind
// its text shows (line_kind); debug and trace lines are written only with
// debug output turned on, and then all of them.
#ifndef VISION_SHELL_WS_LOG_ADAPTER_H
#define VISION_SHELL_WS_LOG_ADAPTER_H

#include <iostream>
#include <string>

#include <websocketpp/logger/levels.hpp>

#include "channel_logger.h"
#include "client_log.h"
#include "client_text.h"

// The channels the server's endpoint can ever write: every one but devel,
// in both logs.
constexpr websocketpp::log::level websocket_access_channels =
	websocketpp::log::alevel::all ^ websocketpp::log::alevel::devel;
constexpr websocketpp::log::level websocket_error_channels =
	websocketpp::log::elevel::all ^ websocketpp::log::elevel::devel;

// Severity of an access-log channel: connect, disconnect and endpoint are
// info; control, message headers and payloads, devel and http are debug;
// frame headers and payloads and the handshake and close details are trace;
// anything else (app, fail, combinations) is fatal.
severity_level websocket_severity(websocketpp::log::alevel names, websocketpp::log::level channel);
// Severity of an error-log channel: devel trace, library debug, info info,
// warn warning, rerror error, anything else (fatal, combinations) fatal.
severity_level websocket_severity(websocketpp::log::elevel names, websocketpp::log::level channel);

template <typename Concurrency, typename Names>
class WSLogAdapter {
public:
	using level = websocketpp::log::level;
	using hint = websocketpp::log::channel_type_hint;

	explicit WSLogAdapter(hint::value type = hint::access)
		: WSLogAdapter(0xffffffff, type)
	{
	}

	WSLogAdapter(level channels, hint::value type = hint::access)
		: static_channels_(channels),
		  out_(type == hint::error ? &std::cerr : &std::cout),
		  logger_(boost::log::keywords::channel = "websocketpp")
	{
	}

	WSLogAdapter(const WSLogAdapter&) = delete;
	WSLogAdapter& operator=(const WSLogAdapter&) = delete;

	// Kept for the policy's interface; records never go to the stream.
	void set_ostream(std::ostream* out = &std::cout) { out_ = out; }

	// Opens the given channels that the static set allows; 0 closes all.
	void set_channels(level channels)
	{
		scoped_lock lock(mutex_);
		if (channels == 0)
			dynamic_channels_ = 0;
		else
			dynamic_channels_ |= channels & static_channels_;
	}

	void clear_channels(level channels)
	{
		scoped_lock lock(mutex_);
		dynamic_channels_ &= ~channels;
	}

	void write(level channel, const std::string& text) { write(channel, text.c_str()); }

	void write(level channel, const char* text)
	{
		scoped_lock lock(mutex_);
		if (!dynamic_test_locked(channel))
			return;
		const severity_level severity = websocket_severity(Names(), channel);
		ClientLines* lines = ClientLines::current();
		const bool counted = lines && severity >= severity_level::info;
		if (counted && !lines->take(text))
			return;
		boost::log::record record = logger_.open_record(boost::log::keywords::severity = severity);
		if (record) {
			boost::log::record_ostream stream(record);
			// the library quotes what a client sent (its request's headers)
			if (counted)
				stream << cut_text(text, ClientLog::longest_line - 128);
			else
				stream << text;
			stream.flush();
			logger_.push_record(std::move(record));
		}
	}

	bool static_test(level channel) const { return (channel & static_channels_) != 0; }

	bool dynamic_test(level channel)
	{
		scoped_lock lock(mutex_);
		return dynamic_test_locked(channel);
	}

private:
	using scoped_lock = typename Concurrency::scoped_lock_type;

	bool dynamic_test_locked(level channel) const { return (channel & dynamic_channels_) != 0; }

	typename Concurrency::mutex_type mutex_; // guards dynamic_channels_
	const level static_channels_;
	level dynamic_channels_ = 0;
	std::ostream* out_;
	ChannelLogger logger_;
};

#endif
