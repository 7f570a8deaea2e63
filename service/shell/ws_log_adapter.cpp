/*
 * Sorts the websocket library's two sets of log channels into the runtime's severities. The first
 * parameter carries no value: both sets share one integer type for a channel, so only the type of
 * that argument picks the right table.
 */
#include "ws_log_adapter.h"

severity_level websocket_severity(websocketpp::log::alevel, websocketpp::log::level channel)
{
	using a = websocketpp::log::alevel;
	switch (channel) {
	case a::connect:
	case a::disconnect:
	case a::endpoint:
		return severity_level::info;
	case a::control:
	case a::message_header:
	case a::message_payload:
	case a::devel:
	case a::http:
		return severity_level::debug;
	case a::frame_header:
	case a::frame_payload:
	case a::debug_handshake:
	case a::debug_close:
		return severity_level::trace;
	// The switch compares the whole value, so connect and disconnect set together match neither
	// case and end here.
	default:
		return severity_level::fatal;
	}
}

severity_level websocket_severity(websocketpp::log::elevel, websocketpp::log::level channel)
{
	using e = websocketpp::log::elevel;
	switch (channel) {
	case e::devel:
		return severity_level::trace;
	case e::library:
		return severity_level::debug;
	case e::info:
		return severity_level::info;
	case e::warn:
		return severity_level::warning;
	case e::rerror:
		return severity_level::error;
	default:
		return severity_level::fatal;
	}
}
