// What clients send: text messages parsed (long ones on the parser's
// thread, each client's messages still taken one at a time and in order),
// and the memory their messages in the making may take bounded. All of it
// runs on the event loop.
#include "websocket_server.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <iostream>

#include "client_text.h"

using websocketpp::lib::error_code;

namespace {

// Longest text message parsed on the event loop itself: short enough that
// no shape of it keeps the other clients waiting noticeably.
constexpr std::size_t inline_parse_bytes = 64 * 1024;
// How often the holders of the upload slots are judged while someone waits,
// and clients that went beyond their pace are looked at.
constexpr std::chrono::seconds upload_check_period{1};
constexpr std::chrono::milliseconds pace_check_period{10};

// A long message's memory goes back to the system once it is dealt with:
// the allocator keeps freed memory for reuse (the parser's thread has an
// arena of its own), and the process would keep the peak of its worst
// message for good.
void give_memory_back()
{
#if defined(__GLIBC__)
	malloc_trim(0);
#endif
}

} // namespace

void WebsocketServer::on_text_message(handle connection, std::string text)
{
	const std::size_t length = text.size();
	if (length <= inline_parse_bytes) {
		TextMessage message = classify_text_message(text);
		handle_text(connection, message, quote_client_text(text));
		message_done(connection, length);
		return;
	}
	error_code ec;
	// Held here while parsed: with no read outstanding nothing else would
	// hold it, and websocketpp would free it without a close.
	endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
	if (ec)
		return;
	peer->hold_reads(endpoint_type::connection_type::hold_parse);
	intake_[connection].parsing = true;
	uploads_.whole(connection);
	std::string quote = quote_client_text(text);
	parser_.parse(std::move(text), [this, peer, length, quote](TextMessage& message) {
		const handle connection = peer->get_handle();
		handling(connection, [&] { handle_text(connection, message, quote); });
		peer->let_reads_go(endpoint_type::connection_type::hold_parse);
		auto intake = intake_.find(connection);
		if (intake != intake_.end())
			intake->second.parsing = false;
		message_done(connection, length);
		take_waiting_messages(connection);
	});
}

// The messages that came behind one being parsed, or beyond the pace, in
// order, until the next one that is parsed on the parser's thread or goes
// beyond the pace.
void WebsocketServer::take_waiting_messages(handle connection)
{
	for (;;) {
		auto intake = intake_.find(connection);
		if (intake == intake_.end() || !intake->second.takes() || intake->second.waiting.empty())
			return;
		endpoint_type::message_ptr message = std::move(intake->second.waiting.front());
		intake->second.waiting.pop_front();
		take_message(connection, message);
	}
}

void WebsocketServer::handle_text(handle connection, TextMessage& message, const std::string& quote)
{
	std::string reply;
	switch (message.kind) {
	case TextMessage::Kind::json:
		json_signal(std::move(message.value));
		return;
	case TextMessage::Kind::close_request:
		terminate_connections();
		return;
	case TextMessage::Kind::dropped:
		return;
	case TextMessage::Kind::refused:
		if (may_log("message refused"))
			SHELL_LOG(logger_, warning) << "message from " << description_of(connection) << " refused, "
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
		SHELL_LOG(logger_, error) << "Sending error response to " << description_of(connection)
					  << " failed: " << ec.message();
}

// A message of the connection has been dealt with: its next one begins, its
// upload slot is free, and its next read waits while the replies it caused
// hold the others back.
void WebsocketServer::message_done(handle connection, std::size_t length)
{
	error_code ec;
	endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
	if (!ec)
		message_start_[connection] = peer->bytes_received();
	let_uploads_go(uploads_.finish(connection, std::chrono::steady_clock::now()));
	if (length > inline_parse_bytes)
		give_memory_back();
	keep_pace(connection);
	hold_back_if_busy(connection);
}

// Every message a client sends may make a reply to every client, which
// each must read: a client takes one of its pace's tokens a message, and
// once they are gone its next messages wait (its reads held back, what
// came in the same read queued) until a token comes back.
void WebsocketServer::keep_pace(handle connection)
{
	// a connection closed meanwhile has no intake state left to keep
	error_code ec;
	endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
	if (ec || peer->get_state() != websocketpp::session::state::open)
		return;
	const auto now = std::chrono::steady_clock::now();
	Intake& intake = intake_[connection];
	const double seconds = std::chrono::duration<double>(now - intake.tokens_at).count();
	intake.tokens = std::min(double(pace_burst), intake.tokens + seconds * double(max_messages_per_second));
	intake.tokens_at = now;
	intake.tokens -= 1;
	if (intake.tokens >= 0 || intake.pacing)
		return;
	intake.pacing = true;
	peer->hold_reads(endpoint_type::connection_type::hold_pace);
	paced_[connection] = peer; // held here, as one held back
	arm(pace_timer_, pace_check_period, [this] { let_paced_go(); });
}

// The clients whose tokens came back read and take their messages again.
void WebsocketServer::let_paced_go()
{
	const auto now = std::chrono::steady_clock::now();
	for (auto it = paced_.begin(); it != paced_.end();) {
		const handle connection = it->first;
		auto intake = intake_.find(connection);
		const double back = intake == intake_.end()
					    ? 1
					    : intake->second.tokens + std::chrono::duration<double>(
									      now - intake->second.tokens_at)
										  .count() *
									      double(max_messages_per_second);
		if (back < 1) {
			++it;
			continue;
		}
		endpoint_type::connection_ptr peer = std::move(it->second);
		it = paced_.erase(it);
		if (intake != intake_.end())
			intake->second.pacing = false;
		peer->let_reads_go(endpoint_type::connection_type::hold_pace);
		take_waiting_messages(connection);
	}
	if (!paced_.empty())
		arm(pace_timer_, pace_check_period, [this] { let_paced_go(); });
}

// After each read of an open connection: a message in the making beyond
// UploadGate::large_message needs an upload slot, or the connection reads
// no more until it has one.
void WebsocketServer::after_read(handle connection)
{
	error_code ec;
	endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
	if (ec || peer->get_state() != websocketpp::session::state::open)
		return;
	if (peer->reads_held(endpoint_type::connection_type::hold_upload))
		return;
	const std::uint64_t start = message_start_.try_emplace(connection, peer->bytes_received()).first->second;
	if (peer->bytes_received() - start <= UploadGate::large_message)
		return;
	if (uploads_.take(connection, std::chrono::steady_clock::now()))
		return;
	peer->hold_reads(endpoint_type::connection_type::hold_upload);
	waiting_uploads_[connection] = peer; // held here, as one held back
	arm(upload_timer_, upload_check_period, [this] { check_uploads(); });
}

void WebsocketServer::let_uploads_go(const std::vector<UploadGate::handle>& connections)
{
	for (const UploadGate::handle& connection : connections) {
		auto waiting = waiting_uploads_.find(connection);
		if (waiting == waiting_uploads_.end())
			continue;
		endpoint_type::connection_ptr peer = std::move(waiting->second);
		waiting_uploads_.erase(waiting);
		peer->let_reads_go(endpoint_type::connection_type::hold_upload);
	}
}

// While someone waits for an upload slot: a holder that does not keep the
// pace is closed (it lingers, as it may still be sending), so that its slot
// goes to the next.
void WebsocketServer::check_uploads()
{
	for (const UploadGate::handle& connection : uploads_.too_slow(std::chrono::steady_clock::now())) {
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (ec || peer->get_state() != websocketpp::session::state::open)
			continue;
		if (may_log("message too slow"))
			SHELL_LOG(logger_, warning) << description_of(connection) << " sent its message slower than "
						    << UploadGate::min_pace
						    << " bytes a second while others waited; closing the connection.";
		close_lingering(peer, websocketpp::close::status::policy_violation, "Message too slow.");
	}
	if (uploads_.someone_waits())
		arm(upload_timer_, upload_check_period, [this] { check_uploads(); });
}

void WebsocketServer::forget_intake_state(handle connection)
{
	intake_.erase(connection);
	message_start_.erase(connection);
	waiting_uploads_.erase(connection);
	paced_.erase(connection);
	let_uploads_go(uploads_.finish(connection, std::chrono::steady_clock::now()));
}
