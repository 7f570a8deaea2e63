/*
 * Drives a websocket connection from a test thread while the library's event loop runs on a second
 * thread. Calls that touch the connection are posted to that loop, and its handlers write state,
 * messages and close details under one mutex, then signal a condition variable. Blocking calls
 * wait on that variable until the state or queue they need appears or their time runs out. Sending
 * needs an earlier successful connect, since that sets the handle the posted work uses.
 */
#include "ws_test_client.h"

#include <boost/asio/post.hpp>

#include "wait_until.h"

namespace {

// The websocket library settles the byte order of 64-bit frame lengths
// lazily in a static; the server and the clients of a test run the library
// on several threads, so it is settled here, before any of them starts.
const uint64_t byte_order_settled = websocketpp::lib::net::_htonll(1);

} // namespace

WsTestClient::WsTestClient(std::vector<std::string> subprotocols) : subprotocols_(std::move(subprotocols))
{
	client_.clear_access_channels(websocketpp::log::alevel::all);
	client_.clear_error_channels(websocketpp::log::elevel::all);
	client_.init_asio();
	// The server answers a handshake it takes in; a busy machine may take
	// longer than the library's 5 s to let it: only no answer fails.
	client_.set_open_handshake_timeout(e2e::kMustComeMs);
	// Without this, run() would return at once for lack of work, before connect() posts any.
	client_.start_perpetual();
	client_.set_open_handler([this](websocketpp::connection_hdl hdl) {
		std::string chosen = client_.get_con_from_hdl(hdl)->get_response_header("Sec-WebSocket-Protocol");
		std::lock_guard<std::mutex> lock(mutex_);
		subprotocol_ = chosen;
		state_ = State::open;
		changed_.notify_all();
	});
	client_.set_fail_handler([this](websocketpp::connection_hdl) {
		std::lock_guard<std::mutex> lock(mutex_);
		state_ = State::failed;
		changed_.notify_all();
	});
	client_.set_close_handler([this](websocketpp::connection_hdl hdl) {
		client_type::connection_ptr con = client_.get_con_from_hdl(hdl);
		std::lock_guard<std::mutex> lock(mutex_);
		close_code_ = con->get_remote_close_code();
		close_reason_ = con->get_remote_close_reason();
		state_ = State::closed;
		changed_.notify_all();
	});
	client_.set_message_handler([this](websocketpp::connection_hdl, client_type::message_ptr message) {
		bool binary = message->get_opcode() == websocketpp::frame::opcode::binary;
		std::lock_guard<std::mutex> lock(mutex_);
		received_.push_back({binary, message->get_payload()});
		changed_.notify_all();
	});
	// Started last, so that the loop never runs while the handlers are still being set.
	thread_ = std::thread([this] { client_.run(); });
}

WsTestClient::~WsTestClient()
{
	// The close handshake needs a running loop, so it comes before the stop; the join then ensures
	// that no handler touches members being destroyed.
	close();
	client_.stop_perpetual();
	client_.stop();
	thread_.join();
}

bool WsTestClient::connect(const std::string& host, unsigned short port)
{
	std::string uri = "ws://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
			  std::to_string(port) + "/";
	{
		// Set before the work is posted: set later, it could overwrite the outcome a handler had
		// already stored.
		std::lock_guard<std::mutex> lock(mutex_);
		state_ = State::connecting;
	}
	on_loop([this, uri] {
		websocketpp::lib::error_code ec;
		client_type::connection_ptr con = client_.get_connection(uri, ec);
		if (ec) {
			std::lock_guard<std::mutex> lock(mutex_);
			state_ = State::failed;
			changed_.notify_all();
			return;
		}
		// Subprotocols go out in the handshake request, so they are added before the connection
		// starts.
		for (const std::string& protocol : subprotocols_)
			con->add_subprotocol(protocol);
		connection_ = con->get_handle();
		client_.connect(con);
	});
	std::unique_lock<std::mutex> lock(mutex_);
	// (the handshake's own time-out ends the wait first)
	changed_.wait_for(lock, e2e::kMustCome + std::chrono::seconds(5),
			  [this] { return state_ != State::connecting; });
	return state_ == State::open;
}

void WsTestClient::send_text(const std::string& text)
{
	on_loop([this, text] {
		// Taking an error code keeps the library from throwing on the loop's thread, where an
		// uncaught exception would end the program.
		websocketpp::lib::error_code ec;
		client_.send(connection_, text, websocketpp::frame::opcode::text, ec);
	});
}

void WsTestClient::send_binary(const std::string& data)
{
	auto bytes = std::make_shared<const std::string>(data);
	on_loop([this, bytes] {
		websocketpp::lib::error_code ec;
		client_.send(connection_, *bytes, websocketpp::frame::opcode::binary, ec);
	});
}

void WsTestClient::close()
{
	{
		// Only an open connection is closed, so a second call, or the destructor's after a failed
		// connect, returns at once.
		std::lock_guard<std::mutex> lock(mutex_);
		if (state_ != State::open)
			return;
	}
	// Posted work runs in order, so messages sent earlier from the same thread are handed to the
	// library before the close.
	on_loop([this] {
		websocketpp::lib::error_code ec;
		client_.close(connection_, websocketpp::close::status::normal, "bye", ec);
	});
	std::unique_lock<std::mutex> lock(mutex_);
	changed_.wait_for(lock, std::chrono::seconds(5), [this] { return state_ == State::closed; });
}

// The library's connections are safe on the client's own thread only.
void WsTestClient::on_loop(std::function<void()> work)
{
	boost::asio::post(client_.get_io_service(), std::move(work));
}

std::optional<ReceivedMessage> WsTestClient::next(std::chrono::milliseconds timeout)
{
	std::unique_lock<std::mutex> lock(mutex_);
	// Looks at the queue alone, so messages that came before a close can still be fetched after
	// it.
	if (!changed_.wait_for(lock, timeout, [this] { return !received_.empty(); }))
		return std::nullopt;
	ReceivedMessage message = std::move(received_.front());
	received_.pop_front();
	return message;
}

std::optional<int> WsTestClient::wait_closed(std::chrono::milliseconds timeout)
{
	std::unique_lock<std::mutex> lock(mutex_);
	if (!changed_.wait_for(lock, timeout, [this] { return state_ == State::closed; }))
		return std::nullopt;
	return close_code_;
}

std::string WsTestClient::close_reason() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return close_reason_;
}

std::string WsTestClient::subprotocol() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return subprotocol_;
}
