// What clients send: text messages parsed (long ones on the parser's
// thread) and handed, with binary messages, to the program on the
// program's thread, each client's messages one at a time and in order, at
// the client's pace. All of it runs on the event loop.
#include "websocket_server.h"

#include <iostream>
#include <memory>

#include "client_text.h"

using websocketpp::lib::error_code;
using nlohmann::json;

namespace {

// Longest text message parsed on the event loop itself: short enough that
// no shape of it keeps the other clients waiting noticeably. A message
// longer than it gives its memory back once the program is done with it.
constexpr std::size_t inline_parse_bytes = 64 * 1024;
// How often clients that went beyond their pace are looked at.
constexpr std::chrono::milliseconds pace_check_period{10};

bool is_open(const WebsocketServer::endpoint_type::connection_ptr& peer)
{
	return peer->get_state() == websocketpp::session::state::open;
}

} // namespace

void WebsocketServer::on_text_message(handle connection, WebsocketClient& client, std::string text)
{
	const std::size_t length = text.size();
	if (length <= inline_parse_bytes) {
		TextMessage message = classify_text_message(text);
		handle_text(connection, client, message, quote_client_text(text), length);
		return;
	}
	error_code ec;
	endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
	if (ec)
		return;
	client.busy = true;
	hold(client, peer, endpoint_type::connection_type::hold_message);
	std::string quote = quote_client_text(text);
	parser_.parse(std::move(text), [this, connection, length, quote](TextMessage& message) {
		WebsocketClient* client = client_of(connection);
		if (!client) {
			// gone meanwhile: its values are freed where the program's are
			auto value = std::make_shared<json>(std::move(message.value));
			program_.call([value] {});
			return;
		}
		// a value goes on to the program with the reads still held
		client->busy = false;
		if (!handling(connection, [&] { handle_text(connection, *client, message, quote, length); }))
			message_done(connection, *client);
		if (!client->busy)
			let_go(*client, endpoint_type::connection_type::hold_message);
		take_waiting_messages(connection);
	});
}

// The messages that came behind one at the parser or the program, or
// beyond the pace, in order, until the next one that goes there or beyond
// the pace.
void WebsocketServer::take_waiting_messages(handle connection)
{
	for (;;) {
		WebsocketClient* client = client_of(connection);
		if (!client || client->busy || client->pacing || client->waiting.empty())
			return;
		endpoint_type::message_ptr message = std::move(client->waiting.front());
		client->waiting.pop_front();
		take_message(connection, *client, message);
	}
}

void WebsocketServer::handle_text(handle connection, WebsocketClient& client, TextMessage& message,
				  const std::string& quote, std::size_t length)
{
	std::string reply;
	switch (message.kind) {
	case TextMessage::Kind::json: {
		auto value = std::make_shared<json>(std::move(message.value));
		to_program(connection, client, [this, value] { json_signal(*value); }, length);
		return;
	}
	case TextMessage::Kind::close_request:
		terminate_connections();
		message_done(connection, client);
		return;
	case TextMessage::Kind::dropped:
		message_done(connection, client);
		return;
	case TextMessage::Kind::refused:
		if (may_log("message refused"))
			SHELL_LOG(logger_, warning) << "message from " << client.description << " refused, "
						    << message.error << ": " << quote;
		reply = refusal_reply(message.error);
		break;
	case TextMessage::Kind::unparseable:
		if (may_log("parse error on input"))
			SHELL_LOG(logger_, warning) << "parse error on input " << quote;
		reply = parse_error_reply(message.error);
		break;
	}
	// Only the sender hears of it, and the text is not escaped.
	error_code ec;
	server_.send(connection, reply, websocketpp::frame::opcode::text, ec);
	if (ec && may_log("Sending error response failed"))
		SHELL_LOG(logger_, error) << "Sending error response to " << client.description
					  << " failed: " << ec.message();
	if (length > inline_parse_bytes)
		memory_return_.ask();
	message_done(connection, client);
}

// The call runs on the program's thread with the client's lines counted as
// its own; what it holds is freed there. The client's reads wait meanwhile
// (the frames left in the read are queued behind it).
void WebsocketServer::to_program(handle connection, WebsocketClient& client, std::function<void()> work,
				 std::size_t length)
{
	error_code ec;
	endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
	if (ec)
		return;
	client.busy = true;
	hold(client, peer, endpoint_type::connection_type::hold_message);
	program_.call(
		[this, work = std::move(work), address = client.address, description = client.description] {
			ClientLines::Scope lines(*client_log_);
			ClientLines::Speaker speaker(address);
			try {
				work();
			} catch (const std::exception& e) {
				if (may_log("Handling a message failed"))
					SHELL_LOG(logger_, error)
						<< "Handling a message from " << description << " failed: " << e.what();
			} catch (...) {
				if (may_log("Handling a message failed"))
					SHELL_LOG(logger_, error) << "Handling a message from " << description << " failed";
			}
		},
		[this, connection, length] { program_done(connection, length); });
}

// Back on the loop once the program's call returned (and what it held was
// freed): the client's next message may be taken.
void WebsocketServer::program_done(handle connection, std::size_t length)
{
	if (length > inline_parse_bytes)
		memory_return_.ask();
	WebsocketClient* client = client_of(connection);
	if (!client)
		return;
	client->busy = false;
	let_go(*client, endpoint_type::connection_type::hold_message);
	message_done(connection, *client);
	take_waiting_messages(connection);
}

// A message of the connection has been dealt with: it takes a token of its
// pace, and its next read waits while the replies it caused hold the
// others back.
void WebsocketServer::message_done(handle connection, WebsocketClient& client)
{
	error_code ec;
	endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
	if (ec || !is_open(peer))
		return;
	keep_pace(client, peer);
	hold_back_if_busy(connection, client);
}

namespace {

// The client's tokens, refilled for the time since they were counted.
void refill(WebsocketClient& client, std::chrono::steady_clock::time_point now)
{
	const double seconds = std::chrono::duration<double>(now - client.tokens_at).count();
	client.message_tokens = std::min(double(WebsocketServer::pace_burst),
					 client.message_tokens + seconds * WebsocketServer::max_messages_per_second);
	client.frame_tokens = std::min(double(WebsocketServer::frame_burst),
				       client.frame_tokens + seconds * WebsocketServer::max_frames_per_second);
	client.tokens_at = now;
}

// Whether the client's pace lets it go on: a message's token is back, and
// the frames it sent beyond its frame tokens are paid for.
bool pace_allows(const WebsocketClient& client)
{
	return client.message_tokens >= 0 && client.frame_tokens >= 0;
}

} // namespace

// Every message a client sends may make a reply to every client, which
// each must read: a client takes one of its pace's tokens a message, and
// once they are gone its next messages wait (its reads held, what came in
// the same read queued) until a token comes back.
void WebsocketServer::keep_pace(WebsocketClient& client, const connection_ptr& peer)
{
	refill(client, std::chrono::steady_clock::now());
	client.message_tokens -= 1;
	if (pace_allows(client) || client.pacing)
		return;
	client.pacing = true;
	hold(client, peer, endpoint_type::connection_type::hold_pace);
	arm(pace_timer_, pace_check_period, [this] { let_paced_go(); });
}

// Counts frames the client sent against its frame pace; false when it
// went beyond it (its reads then wait).
bool WebsocketServer::spend_frames(WebsocketClient& client, const connection_ptr& peer, unsigned frames,
				   time_point now)
{
	refill(client, now);
	client.frame_tokens -= double(frames);
	if (pace_allows(client))
		return true;
	if (!client.pacing) {
		client.pacing = true;
		hold(client, peer, endpoint_type::connection_type::hold_pace);
		arm(pace_timer_, pace_check_period, [this] { let_paced_go(); });
	}
	return false;
}

// The clients whose pace allows it read and take their messages again.
void WebsocketServer::let_paced_go()
{
	const auto now = std::chrono::steady_clock::now();
	std::vector<handle> going;
	bool still = false;
	for (auto& [connection, client] : clients_) {
		if (!client.pacing)
			continue;
		refill(client, now);
		if (!pace_allows(client)) {
			still = true;
			continue;
		}
		client.pacing = false;
		going.push_back(connection);
	}
	for (const handle& connection : going) {
		if (WebsocketClient* client = client_of(connection))
			let_go(*client, endpoint_type::connection_type::hold_pace);
		take_waiting_messages(connection);
	}
	if (still)
		arm(pace_timer_, pace_check_period, [this] { let_paced_go(); });
}
