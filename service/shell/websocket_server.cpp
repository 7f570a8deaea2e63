#include "websocket_server.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <stdexcept>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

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
	: logger_(boost::log::keywords::channel = "WebsocketServer"),
	  parser_([this](std::function<void()> work) { asio::post(server_.get_io_service(), std::move(work)); }),
	  program_([this](std::function<void()> work) { asio::post(server_.get_io_service(), std::move(work)); })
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
	client_log_.emplace(logger_);
	server_.set_accept_gate([this] { return accepts_more(); });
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
	MemoryReturn::set_thresholds();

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
	ClientLines::Scope client_lines(*client_log_);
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
	if (ec && may_log("Connection termination failed"))
		SHELL_LOG(logger_, error) << "Connection termination failed: " << ec.message();
}

void WebsocketServer::close_lingering(const endpoint_type::connection_ptr& peer,
				      websocketpp::close::status::value code, const std::string& reason)
{
	peer->linger();
	close_connection(peer->get_handle(), code, reason);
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
	// Both slots run on the program's thread, which emits both signals.
	std::lock_guard<std::mutex> lock(program_mutex_);
	json_connection_.disconnect();
	binary_connection_.disconnect();
	json_connection_ = json_signal.connect(std::move(json));
	binary_connection_ = string_signal.connect(std::move(binary));
}

// The frame is made on the calling thread: the loop only queues it, however
// long the reply or image.
void WebsocketServer::send_json(const json& value)
{
	if (!has_connections())
		return;
	endpoint_type::message_ptr frame = prepared_frame(websocketpp::frame::opcode::text, reply_text(value));
	on_loop([this, frame] { send_to_all(frame, false); });
}

// Images are a live view: while the loop has not yet sent the last one,
// the next is skipped rather than queued behind it, or a loop slower than
// the image rate would fall ever further behind, every reply with it.
void WebsocketServer::send_image(const void* bytes, std::size_t size)
{
	if (!has_connections() || image_on_the_way_.exchange(true))
		return;
	endpoint_type::message_ptr frame = prepared_frame(websocketpp::frame::opcode::binary,
							  std::string(static_cast<const char*>(bytes), size));
	on_loop([this, frame] {
		image_on_the_way_ = false;
		send_to_all(frame, true);
	});
}

// One frame, made once, for every connection: each queues the same message
// (websocketpp counts its payload against each connection's backlog, but
// the bytes are held once). It belongs to no connection: any thread.
WebsocketServer::endpoint_type::message_ptr WebsocketServer::prepared_frame(websocketpp::frame::opcode::value opcode,
									     std::string&& payload)
{
	auto message = websocketpp::lib::make_shared<custom_logging::message_type>(
		custom_logging::con_msg_manager_type::ptr(), opcode, 0);
	const std::size_t size = payload.size();
	message->get_raw_payload() = std::move(payload);
	const websocketpp::frame::basic_header header(opcode, size, true, false, false);
	message->set_header(websocketpp::frame::prepare_header(header, websocketpp::frame::extended_header(size)));
	message->set_prepared(true);
	return message;
}

// A reply goes to every open connection but one with more than
// max_text_backlog bytes outstanding, which is closed instead; an image
// goes only to those that have at most max_image_backlog outstanding.
void WebsocketServer::send_to_all(const endpoint_type::message_ptr& message, bool image)
{
	for (const auto& [connection, description] : connections_snapshot()) {
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (ec)
			continue; // gone since it was opened
		if (peer->get_state() != websocketpp::session::state::open)
			continue; // closing: nothing more for it
		const std::size_t waiting = image ? backlog(peer) : outstanding(peer);
		if (image && skips_image(waiting)) {
			if (may_log("Data for websocket communication too large"))
				SHELL_LOG(logger_, warning) << "Data for websocket communication to " << description
							    << " too large - already have " << waiting
							    << " bytes of backlog.";
			continue;
		}
		if (!image && closes_for_replies(waiting)) {
			close_unread(peer, description, waiting);
			continue;
		}
		ec = peer->send(message);
		if (!ec)
			continue;
		if (image && may_log("Sending data (Image) failed"))
			SHELL_LOG(logger_, error)
				<< "Sending data (Image) to " << description << " failed: " << ec.message();
		else if (!image && may_log("Sending data failed"))
			SHELL_LOG(logger_, warning) << "Sending data to " << description << " failed: " << ec.message();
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
	return open_count_ > 0;
}

bool WebsocketServer::validate(handle connection)
{
	try {
		handshakes_.prove(connection);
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
		WebsocketClient* client = client_of(connection);
		if (!client)
			return false;
		// a connection being closed holds no slot: it goes within the
		// close handshake's time-out, or its linger's
		const std::size_t admitted =
			std::size_t(std::count_if(clients_.begin(), clients_.end(), [this](const auto& entry) {
				error_code ec;
				endpoint_type::connection_ptr other = server_.get_con_from_hdl(entry.first, ec);
				return entry.second.admitted && !ec &&
				       (other->get_state() == websocketpp::session::state::connecting ||
					other->get_state() == websocketpp::session::state::open);
			}));
		if (admitted >= max_clients) {
			log_attempt("Connection refused: " + std::to_string(admitted) + " clients connected already.");
			peer->set_status(websocketpp::http::status_code::service_unavailable);
			return false;
		}
		client->admitted = true;
		select_first_subprotocol(peer);
		return true;
	} catch (const std::exception& e) {
		if (may_log("Admitting a connection failed"))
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
		handshake_over(connection);
		WebsocketClient* client = client_of(connection);
		if (!client)
			return;
		if (open_count_ == 0)
			emit_control({{"meta",
				       {{"control", "start websocket mode"}, {"offline", config_ && config_->offline}}}},
				     client->address);
		client->open = true;
		++open_count_;
		arm_ping_timer();
	} catch (const std::exception& e) {
		if (may_log("Opening a connection failed"))
			SHELL_LOG(logger_, error) << "Opening a connection failed: " << e.what();
	}
}

void WebsocketServer::on_close(handle connection)
{
	try {
		WebsocketClient* client = client_of(connection);
		const bool was_open = client && client->open;
		const std::string address = client ? client->address : std::string();
		forget(connection);
		const bool last = was_open && open_count_ == 0;
		if (last)
			stop_ping_timer();
		if (last && !stopping_)
			emit_control({{"meta", {{"control", "stop websocket mode"}}}}, address);
	} catch (const std::exception& e) {
		if (may_log("Closing a connection failed"))
			SHELL_LOG(logger_, error) << "Closing a connection failed: " << e.what();
	}
}

void WebsocketServer::on_fail(handle connection)
{
	try {
		// Not counted: never accepted (websocketpp says so).
		const bool counted = handshakes_.leave(connection);
		server_.resume_accepting();
		forget(connection);
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (ec)
			return;
		error_code failure = peer->get_ec();
		if (failure == websocketpp::error::make_error_code(websocketpp::error::operation_canceled) || !counted)
			return;
		log_attempt("Connection attempt failed: " + failure.message());
	} catch (const std::exception& e) {
		if (may_log("Reporting a failed connection failed"))
			SHELL_LOG(logger_, error) << "Reporting a failed connection failed: " << e.what();
	}
}

// A client's messages are taken one at a time: behind one at the parser or
// the program, or once the client went beyond its pace, the next ones wait.
void WebsocketServer::on_message(handle connection, endpoint_type::message_ptr message)
{
	WebsocketClient* client = client_of(connection);
	if (!client)
		return;
	if (client->busy || client->pacing) {
		client->waiting.push_back(std::move(message));
		return;
	}
	take_message(connection, *client, message);
}

void WebsocketServer::take_message(handle connection, WebsocketClient& client,
				   const endpoint_type::message_ptr& message)
{
	const std::size_t length = message->get_payload().size();
	switch (message->get_opcode()) {
	case websocketpp::frame::opcode::text:
		// done once parsed and handed on (here, on the parser's thread, or
		// on the program's)
		if (!handling(connection,
			      [&] { on_text_message(connection, client, std::move(message->get_raw_payload())); }))
			message_done(connection, client);
		return;
	case websocketpp::frame::opcode::binary: {
		auto data = std::make_shared<std::string>(std::move(message->get_raw_payload()));
		to_program(connection, client, [this, data] { string_signal(*data); }, length);
		return;
	}
	default:
		std::clog << " WSS::on_message(): should we expect receiving opcode " << message->get_opcode()
			  << " here?" << std::endl;
		break;
	}
	message_done(connection, client);
}

bool WebsocketServer::handling(handle connection, const std::function<void()>& work)
{
	try {
		work();
		return true;
	} catch (const std::exception& e) {
		if (may_log("Handling a message failed"))
			SHELL_LOG(logger_, error)
				<< "Handling a message from " << description_of(connection) << " failed: " << e.what();
	} catch (...) {
		if (may_log("Handling a message failed"))
			SHELL_LOG(logger_, error) << "Handling a message from " << description_of(connection) << " failed";
	}
	return false;
}

void WebsocketServer::log_attempt(const std::string& text)
{
	if (client_log_->take(text))
		SHELL_LOG(logger_, warning) << text;
}

bool WebsocketServer::may_log(const std::string& kind)
{
	return client_log_->take(kind);
}

// On the program's thread, in order with the clients' messages; what the
// program writes for it is the doing of the client that came or went. The
// program's failure to take a control message must not keep the connection
// out of the table.
void WebsocketServer::emit_control(json message, const std::string& address)
{
	auto value = std::make_shared<json>(std::move(message));
	program_.call([this, value, address] {
		ClientLines::Scope lines(*client_log_);
		ClientLines::Speaker speaker(address);
		try {
			json_signal(*value);
		} catch (const std::exception& e) {
			SHELL_LOG(logger_, error) << "Handing a control message to the program failed: " << e.what();
		} catch (...) {
			SHELL_LOG(logger_, error) << "Handing a control message to the program failed";
		}
	});
}

std::string WebsocketServer::describe_connection(handle connection, std::string& address)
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
			address = ip;
			port = std::to_string(remote.port());
		}
	}
	return "#connection{ip: " + ip + " port: " + port + "}";
}

std::string WebsocketServer::description_of(handle connection)
{
	WebsocketClient* client = client_of(connection);
	return client ? client->description : "#connection{ip: unknown port: unknown}";
}

WebsocketServer::connection_list WebsocketServer::connections_snapshot() const
{
	connection_list open;
	for (const auto& [connection, client] : clients_)
		if (client.open)
			open.emplace_back(connection, client.description);
	return open;
}

WebsocketClient* WebsocketServer::client_of(handle connection)
{
	auto it = clients_.find(connection);
	return it == clients_.end() ? nullptr : &it->second;
}

// The one place a record ends. The turn beyond the upload share passes on;
// the connection, when its reads were held, is let go with the record.
void WebsocketServer::forget(handle connection)
{
	auto it = clients_.find(connection);
	if (it == clients_.end())
		return;
	if (it->second.open)
		--open_count_;
	clients_.erase(it);
	upload_queue_.erase(std::remove_if(upload_queue_.begin(), upload_queue_.end(),
					   [&](const handle& waiting) {
						   return !waiting.owner_before(connection) &&
							  !connection.owner_before(waiting);
					   }),
			    upload_queue_.end());
	if (upload_turn_ && !upload_turn_->owner_before(connection) && !connection.owner_before(*upload_turn_)) {
		upload_turn_.reset();
		pass_upload_turn();
	}
}

void WebsocketServer::hold(WebsocketClient& client, const connection_ptr& peer, hold_reason reason)
{
	peer->hold_reads(reason);
	client.held = peer;
}

void WebsocketServer::let_go(WebsocketClient& client, hold_reason reason)
{
	const connection_ptr peer = client.held;
	if (!peer)
		return;
	peer->let_reads_go(reason);
	if (!peer->reads_held())
		client.held.reset();
}
