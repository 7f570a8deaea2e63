#include "websocket_server.h"

#include <iostream>
#include <memory>
#include <stdexcept>

#include <boost/asio/dispatch.hpp>

#include "websocket_messages.h"

namespace asio = boost::asio;
using nlohmann::json;
using tcp = asio::ip::tcp;
using websocketpp::lib::error_code;

namespace {

// Clients admitted at a time (open, or past validation in their handshake):
// each may have a message of up to 32000000 bytes in the making.
constexpr std::size_t max_clients = 4;

// The wildcard addresses (and no address) keep the dual-stack listening:
// the IPv6 wildcard, which takes IPv4 clients as well, unless v4only. Any
// other address is bound as it is, and must agree with v4only and v6only.
tcp::endpoint listen_endpoint(const Configuration& config)
{
	boost::system::error_code ec;
	asio::ip::address address = asio::ip::make_address(config.address, ec);
	if (config.address.empty() || (!ec && address.is_unspecified()))
		return tcp::endpoint(config.v4only ? tcp::v4() : tcp::v6(), config.port);
	if (ec)
		throw std::invalid_argument("'" + config.address + "' is not an IP address");
	if (config.v4only && !address.is_v4())
		throw std::invalid_argument("'" + config.address + "' is not an IPv4 address");
	if (config.v6only && !address.is_v6())
		throw std::invalid_argument("'" + config.address + "' is not an IPv6 address");
	return tcp::endpoint(address, config.port);
}

} // namespace

WebsocketServer::WebsocketServer(const Configuration& config)
	: logger_(boost::log::keywords::channel = "WebsocketServer")
{
	setup_handlers(config);
}

WebsocketServer::~WebsocketServer()
{
	try {
		stop();
	} catch (const std::exception& e) {
		SHELL_LOG(logger_, error) << "Stopping the server failed: " << e.what();
	}
}

bool WebsocketServer::setup_handlers(const Configuration& config)
{
	using std::placeholders::_1;
	using std::placeholders::_2;
	server_.init_asio();
	endpoint_log_.emplace(server_.get_io_service(), logger_);
	server_.set_tcp_pre_init_handler(std::bind(&WebsocketServer::on_accepted, this, _1));
	server_.set_open_handler(std::bind(&WebsocketServer::on_open, this, _1));
	server_.set_validate_handler(std::bind(&WebsocketServer::validate, this, _1));
	server_.set_fail_handler(std::bind(&WebsocketServer::on_fail, this, _1));
	server_.set_message_handler(std::bind(&WebsocketServer::on_message, this, _1, _2));
	server_.set_close_handler(std::bind(&WebsocketServer::on_close, this, _1));
	server_.set_ping_handler(std::bind(&WebsocketServer::on_ping, this, _1, _2));
	server_.set_pong_handler(std::bind(&WebsocketServer::on_pong, this, _1, _2));
	server_.set_pong_timeout_handler(std::bind(&WebsocketServer::on_pong_timeout, this, _1, _2));
	server_.set_reuse_addr(true);
	server_.set_listen_backlog(128);
	start(config);
	return true;
}

bool WebsocketServer::start(const Configuration& config)
{
	if (config_) {
		terminate_connections();
		config_.reset();
	}
	config_ = config;
	set_log_channels(config);

	if (config.v4only && config.v6only)
		throw std::logic_error("Cannot configure both exclusive IPv4 and IPv6 use!");
	if (!listen(config))
		return false;

	error_code ec;
	server_.start_accept(ec);
	if (ec) {
		SHELL_LOG(logger_, fatal) << "Start accepting failed: " << ec.message();
		return false;
	}
	return true;
}

// The error log always writes every channel but devel; the access log only
// with debug (everything but devel) or verbose (connections and failures).
void WebsocketServer::set_log_channels(const Configuration& config)
{
	if (config.debug) {
		server_.set_access_channels(websocketpp::log::alevel::all);
		server_.set_error_channels(0x0400);
	} else if (config.verbose) {
		server_.set_access_channels(websocketpp::log::alevel::connect | websocketpp::log::alevel::disconnect |
					    websocketpp::log::alevel::fail);
		server_.set_error_channels(websocketpp::log::elevel::info);
	} else {
		server_.clear_access_channels(websocketpp::log::alevel::all);
		server_.set_error_channels(websocketpp::log::elevel::fatal);
	}
}

bool WebsocketServer::listen(const Configuration& config)
{
	try {
		server_.listen(listen_endpoint(config));
	} catch (const websocketpp::exception& e) {
		SHELL_LOG(logger_, fatal) << "Start listening failed: " << e.what();
		return false;
	} catch (const std::invalid_argument& e) {
		SHELL_LOG(logger_, fatal) << "Start listening failed: " << e.what();
		return false;
	}
	boost::system::error_code ec;
	local_endpoint_ = server_.get_local_endpoint(ec);
	return true;
}

void WebsocketServer::run()
{
	ClientLines::Scope endpoint_lines(*endpoint_log_);
	for (;;) {
		try {
			server_.run();
			break;
		} catch (const websocketpp::exception& e) {
			SHELL_LOG(logger_, fatal) << "Server.run failed: " << e.what();
		} catch (const std::exception& e) {
			SHELL_LOG(logger_, fatal) << "Server.run failed: " << e.what();
		} catch (...) {
			SHELL_LOG(logger_, fatal) << "Server.run failed: unknown exception";
		}
		if (halted_)
			break;
	}
	loop_ended_ = true;
}

void WebsocketServer::halt()
{
	halted_ = true;
	server_.stop();
}

void WebsocketServer::terminate_connections()
{
	stopping_ = true;
	on_loop([this] { close_connections_now(); });
	std::lock_guard<std::mutex> lock(program_mutex_);
	json_connection_.disconnect();
	binary_connection_.disconnect();
}

void WebsocketServer::close_connections_now()
{
	release_held_back(false);
	for (const auto& [connection, description] : connections_snapshot())
		close_connection(connection, websocketpp::close::status::normal, "Terminating connection.");
}

void WebsocketServer::close_connection(handle connection, websocketpp::close::status::value code,
				       const std::string& reason)
{
	error_code ec;
	server_.close(connection, code, reason, ec);
	if (ec)
		SHELL_LOG(logger_, error) << "Connection termination failed: " << ec.message();
}

void WebsocketServer::stop()
{
	// A server that never listened said so when it was built.
	if (server_.is_listening()) {
		error_code ec;
		server_.stop_listening(ec);
		if (ec)
			SHELL_LOG(logger_, fatal) << "Stop listening failed: " << ec.message();
	}
	terminate_connections();
}

void WebsocketServer::clear_stopping()
{
	stopping_ = false;
}

bool WebsocketServer::stopping() const
{
	return stopping_;
}

void WebsocketServer::connect_program(json_slot json, binary_slot binary)
{
	// Both slots run on the event-loop thread, which emits both signals.
	std::lock_guard<std::mutex> lock(program_mutex_);
	json_connection_.disconnect();
	binary_connection_.disconnect();
	json_connection_ = json_signal.connect(std::move(json));
	binary_connection_ = string_signal.connect(std::move(binary));
}

void WebsocketServer::send_json(json value)
{
	if (!has_connections())
		return;
	auto text = std::make_shared<const std::string>(reply_text(value));
	on_loop([this, text] { send_text_now(*text); });
}

void WebsocketServer::send_image(const void* bytes, std::size_t size)
{
	if (!has_connections())
		return;
	auto image = std::make_shared<const std::string>(static_cast<const char*>(bytes), size);
	on_loop([this, image] { send_image_now(*image); });
}

void WebsocketServer::send_text_now(const std::string& text)
{
	for (const auto& [connection, description] : connections_snapshot()) {
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (ec)
			continue; // gone since it was opened
		if (peer->get_state() != websocketpp::session::state::open)
			continue; // closing: nothing more for it
		const std::size_t waiting = outstanding(peer);
		if (closes_for_replies(waiting)) {
			close_unread(peer, description, waiting);
			continue;
		}
		ec = peer->send(text, websocketpp::frame::opcode::text);
		if (ec)
			SHELL_LOG(logger_, warning)
				<< "Sending data to " << description << " failed: " << ec.message();
	}
}

void WebsocketServer::send_image_now(const std::string& bytes)
{
	for (const auto& [connection, description] : connections_snapshot()) {
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (ec)
			continue; // gone since it was opened
		const std::size_t waiting = outstanding(peer);
		if (skips_image(waiting)) {
			if (peer->client_log().take("Data for websocket communication too large"))
				SHELL_LOG(logger_, warning) << "Data for websocket communication to " << description
							    << " too large - already have " << waiting
							    << " outstanding bytes.";
			continue;
		}
		ec = peer->send(bytes.data(), bytes.size(), websocketpp::frame::opcode::binary);
		if (ec)
			SHELL_LOG(logger_, error)
				<< "Sending data (Image) to " << description << " failed: " << ec.message();
	}
}

// Work that touches connections. Once the loop has ended for good no other
// thread runs it, so the work runs here; before the loop starts it waits
// in the queue.
void WebsocketServer::on_loop(std::function<void()> work)
{
	auto guarded = [this, work = std::move(work)] {
		try {
			work();
		} catch (const std::exception& e) {
			SHELL_LOG(logger_, error) << "Sending or closing failed: " << e.what();
		}
	};
	if (loop_ended_)
		guarded();
	else
		boost::asio::dispatch(server_.get_io_service(), std::move(guarded));
}

bool WebsocketServer::has_connections() const
{
	std::lock_guard<std::mutex> lock(connections_mutex_);
	return !connections_.empty();
}

// A new TCP connection, before anything is read from it.
void WebsocketServer::on_accepted(handle connection)
{
	try {
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection);
		peer->client_log().attempting(*endpoint_log_);
		if (handshakes_.enter(connection))
			return;
		log_attempt("Connection refused: " + std::to_string(handshakes_.in_progress()) +
			    " opening handshakes in progress already.");
		// Its first read then ends, and the connection with it (which
		// closes the socket).
		boost::system::error_code ec;
		peer->get_raw_socket().shutdown(tcp::socket::shutdown_both, ec);
	} catch (const std::exception& e) {
		SHELL_LOG(logger_, error) << "Admitting a connection failed: " << e.what();
	}
}

bool WebsocketServer::validate(handle connection)
{
	try {
		if (stopping_)
			return false;
		{
			std::lock_guard<std::mutex> lock(program_mutex_);
			if (!json_connection_.connected() || !binary_connection_.connected())
				return false;
		}
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection);
		// websocketpp reads no chunked body: it would read one as frames.
		// (A Content-Length body is refused as the headers end.)
		if (!peer->get_request_header("Transfer-Encoding").empty()) {
			log_attempt("Connection refused: the opening request announces a body.");
			peer->set_status(websocketpp::http::status_code::request_entity_too_large);
			return false;
		}
		{
			std::lock_guard<std::mutex> lock(connections_mutex_);
			if (admitted_.size() >= max_clients) {
				log_attempt("Connection refused: " + std::to_string(admitted_.size()) +
					    " clients connected already.");
				peer->set_status(websocketpp::http::status_code::service_unavailable);
				return false;
			}
			admitted_.insert(connection);
		}
		select_first_subprotocol(peer);
		return true;
	} catch (const std::exception& e) {
		SHELL_LOG(logger_, error) << "Admitting a connection failed: " << e.what();
		return false;
	}
}

void WebsocketServer::select_first_subprotocol(const endpoint_type::connection_ptr& peer)
{
	const std::vector<std::string>& requested = peer->get_requested_subprotocols();
	if (!requested.empty()) {
		error_code ec;
		peer->select_subprotocol(requested.front(), ec);
	}
}

void WebsocketServer::on_open(handle connection)
{
	try {
		handshakes_.leave(connection);
		server_.get_con_from_hdl(connection)->client_log().opened();
		std::string description = describe_connection(connection);
		bool first;
		{
			std::lock_guard<std::mutex> lock(connections_mutex_);
			first = connections_.empty();
		}
		if (first)
			emit_control({{"meta",
				       {{"control", "start websocket mode"}, {"offline", config_ && config_->offline}}}});
		{
			std::lock_guard<std::mutex> lock(connections_mutex_);
			connections_[connection] = description;
		}
		arm_ping_timer();
	} catch (const std::exception& e) {
		SHELL_LOG(logger_, error) << "Opening a connection failed: " << e.what();
	}
}

void WebsocketServer::on_close(handle connection)
{
	try {
		report_withheld_lines(connection);
		bool last;
		{
			std::lock_guard<std::mutex> lock(connections_mutex_);
			connections_.erase(connection);
			admitted_.erase(connection);
			last = connections_.empty();
		}
		forget_flow_state(connection);
		if (last)
			stop_ping_timer();
		if (last && !stopping_)
			emit_control({{"meta", {{"control", "stop websocket mode"}}}});
	} catch (const std::exception& e) {
		SHELL_LOG(logger_, error) << "Closing a connection failed: " << e.what();
	}
}

void WebsocketServer::on_fail(handle connection)
{
	try {
		// Not counted: refused at the gate (said there), or never accepted
		// (websocketpp says so).
		const bool counted = handshakes_.leave(connection);
		{
			std::lock_guard<std::mutex> lock(connections_mutex_);
			admitted_.erase(connection);
		}
		forget_flow_state(connection);
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (ec)
			return;
		error_code failure = peer->get_ec();
		if (failure == websocketpp::error::make_error_code(websocketpp::error::operation_canceled) || !counted)
			return;
		log_attempt("Connection attempt failed: " + failure.message());
	} catch (const std::exception& e) {
		SHELL_LOG(logger_, error) << "Reporting a failed connection failed: " << e.what();
	}
}

void WebsocketServer::on_message(handle connection, endpoint_type::message_ptr message)
{
	try {
		switch (message->get_opcode()) {
		case websocketpp::frame::opcode::text:
			on_text_message(connection, message->get_payload());
			break;
		case websocketpp::frame::opcode::binary:
			on_binary_message(connection, std::move(message->get_raw_payload()));
			break;
		default:
			std::clog << " WSS::on_message(): should we expect receiving opcode " << message->get_opcode()
				  << " here?" << std::endl;
			break;
		}
	} catch (const std::exception& e) {
		SHELL_LOG(logger_, error)
			<< "Handling a message from " << description_of(connection) << " failed: " << e.what();
	} catch (...) {
		SHELL_LOG(logger_, error)
			<< "Handling a message from " << description_of(connection) << " failed";
	}
	hold_back_if_busy(connection);
}

void WebsocketServer::on_text_message(handle connection, const std::string& text)
{
	TextMessage message = classify_text_message(text);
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
		if (may_log(connection, "message refused"))
			SHELL_LOG(logger_, warning) << "message from " << description_of(connection) << " refused, "
						    << message.error << ": " << text_for_log(text);
		reply = refusal_reply(message.error);
		break;
	case TextMessage::Kind::unparseable:
		if (may_log(connection, "parse error on input"))
			SHELL_LOG(logger_, warning) << "parse error on input " << text_for_log(text);
		reply = parse_error_reply(message.error);
		break;
	}
	// Only the sender hears of it, and the text is not escaped.
	error_code ec;
	server_.send(connection, reply, websocketpp::frame::opcode::text, ec);
	if (ec)
		SHELL_LOG(logger_, error) << "Sending error response to " << description_of(connection)
					  << " failed: " << ec.message();
}

void WebsocketServer::on_binary_message(handle, std::string data)
{
	string_signal(std::move(data));
}

void WebsocketServer::log_attempt(const std::string& text)
{
	if (endpoint_log_->take(text))
		SHELL_LOG(logger_, warning) << text;
}

bool WebsocketServer::may_log(handle connection, const std::string& kind)
{
	error_code ec;
	endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
	return ec || peer->client_log().take(kind);
}

void WebsocketServer::report_withheld_lines(handle connection)
{
	error_code ec;
	endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
	if (ec)
		return;
	const std::string withheld = peer->client_log().read_out();
	if (!withheld.empty())
		SHELL_LOG(logger_, warning) << "Log lines withheld for " << description_of(connection) << ": "
					    << withheld;
}

// The program's failure to take a control message must not keep the
// connection out of the table.
void WebsocketServer::emit_control(json message)
{
	try {
		json_signal(std::move(message));
	} catch (const std::exception& e) {
		SHELL_LOG(logger_, error) << "Handing a control message to the program failed: " << e.what();
	}
}

std::string WebsocketServer::describe_connection(handle connection)
{
	std::string ip = "unknown";
	std::string port = "unknown";
	error_code ec;
	endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
	if (!ec) {
		boost::system::error_code bec;
		tcp::endpoint remote = peer->get_raw_socket().remote_endpoint(bec);
		if (!bec) {
			ip = remote.address().to_string();
			port = std::to_string(remote.port());
		}
	}
	return "#connection{ip: " + ip + " port: " + port + "}";
}

std::string WebsocketServer::description_of(handle connection) const
{
	std::lock_guard<std::mutex> lock(connections_mutex_);
	auto it = connections_.find(connection);
	return it == connections_.end() ? "#connection{ip: unknown port: unknown}" : it->second;
}

WebsocketServer::connection_list WebsocketServer::connections_snapshot() const
{
	std::lock_guard<std::mutex> lock(connections_mutex_);
	return connection_list(connections_.begin(), connections_.end());
}
