#include "server_wiring.h"

#include <boost/log/core.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include "channel_logger.h"
#include "client_line_filter.h"

namespace {

// How long the destructor waits for the event loop to end.
constexpr int join_timeout_seconds = 5;

// The logging core, the logging library's per-thread state (the severity
// of the record being made and the pool of record streams, each kept under
// a thread-specific key) and the error categories of the websocket and
// network libraries are function-local statics, made on first use. The
// wiring's destructor still closes connections and logs what fails, so they
// must outlive it: made before it, they are destroyed after it. (A record
// made after a key is gone throws "Failed to set TLS value" out of the
// destructor, which ends the process with an abort.)
void make_library_statics()
{
	boost::log::core::get();
	// A record opened (which sets the severity) and given a stream as
	// SHELL_LOG does, then dropped unwritten.
	ChannelLogger logger(boost::log::keywords::channel = "WebsocketServer");
	if (boost::log::record record = logger.open_record(boost::log::keywords::severity = severity_level::fatal))
		boost::log::aux::stream_provider<char>::release_compound(
			boost::log::aux::stream_provider<char>::allocate_compound(record));
	websocketpp::error::get_category();
	websocketpp::processor::error::get_processor_category();
	websocketpp::transport::error::get_category();
	websocketpp::transport::asio::error::get_category();
	websocketpp::transport::asio::socket::get_socket_category();
	boost::asio::error::get_misc_category();
	boost::asio::error::get_netdb_category();
	boost::asio::error::get_addrinfo_category();
}

} // namespace

ServerWiring::ServerWiring()
{
	make_library_statics();
}

ServerWiring::~ServerWiring()
{
	detach();
	if (!server_)
		return;
	server_->halt();
	if (thread_ && thread_->joinable() &&
	    !thread_->try_join_for(boost::chrono::seconds(join_timeout_seconds))) {
		// A handler is stuck; the server must outlive its thread.
		ChannelLogger logger(boost::log::keywords::channel = "WebsocketServer");
		SHELL_LOG(logger, error) << "Server thread did not end; leaving it behind";
		thread_->detach();
		server_.release();
		return;
	}
	server_.reset();
}

void ServerWiring::detach()
{
	if (server_)
		server_stop_signal_();
	program_stop_signal_();
	// Disconnected now, not after the program's own shut-down work: should
	// that fail, no slot may stay bound to a program that the next start
	// destroys.
	server_stop_connection_.disconnect();
	program_stop_connection_.disconnect();
	if (program_gate_) {
		program_gate_->close();
		program_gate_.reset();
	}
}

WebsocketServer& ServerWiring::ensure_server()
{
	if (!server_) {
		// From now on the program's lines written while it serves a client
		// are the clients' doing, and bounded as such.
		filter_client_lines();
		Configuration config(Configuration::parse_and_apply(0, nullptr));
		server_ = std::make_unique<WebsocketServer>(config);
	}
	return *server_;
}

void ServerWiring::connect_program(WebsocketServer::json_slot json_interpreter,
				   WebsocketServer::binary_slot binary_interpreter)
{
	if (program_gate_)
		program_gate_->close();
	auto gate = std::make_shared<SlotGate>();
	program_gate_ = gate;
	server_->connect_program(
		[gate, json_interpreter](nlohmann::json& message) { gate->pass([&] { json_interpreter(message); }); },
		[gate, binary_interpreter](std::string& data) { gate->pass([&] { binary_interpreter(data); }); });
	server_->clear_stopping();
}

void ServerWiring::connect_stop_signals(std::function<void()> disconnect_program)
{
	server_stop_connection_.disconnect();
	program_stop_connection_.disconnect();
	WebsocketServer* server = server_.get();
	// Both emitted by detach(), on the thread that stops the program.
	server_stop_connection_ = server_stop_signal_.connect([server] { server->terminate_connections(); });
	program_stop_connection_ = program_stop_signal_.connect(std::move(disconnect_program));
}

void ServerWiring::ensure_thread()
{
	if (thread_)
		return;
	WebsocketServer* server = server_.get();
	thread_ = std::make_unique<boost::thread>([server] { server->run(); });
}

ServerWiring& server_wiring()
{
	static ServerWiring wiring;
	return wiring;
}
