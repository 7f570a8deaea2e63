// Attaches the websocket server to the current vision program and detaches
// it again, and owns what outlives every program: the server, the thread
// that runs its event loop, and the two stop signals with their
// connections. The server and its thread are made by the first attach()
// and kept until the wiring is destroyed; programs come and go.
//
// A program type plugs in by offering:
//   void json_interpreter(nlohmann::json message);
//   void binary_interpreter(std::string data);
// (the server's message is moved into each: no copy is made; the
// interpreters run on the server's program thread, one call at a time).
//   void connect_server(std::function<void(const nlohmann::json&)> json_slot,
//                       std::function<void(BmpWrapper&)> bmp_slot,
//                       std::function<void(JpgWrapper&)> jpg_slot);
//   void disconnect_server();
// connect_server connects the three slots (already bound to the server) to
// the program's JSON, BMP and JPEG output signals, in this order, and keeps
// the connections; disconnect_server disconnects those still connected.
#ifndef VISION_SHELL_SERVER_WIRING_H
#define VISION_SHELL_SERVER_WIRING_H

#include <functional>
#include <memory>
#include <string>

#include <boost/signals2/signal.hpp>
#include <boost/thread/thread.hpp>
#include <nlohmann/json.hpp>

#include "slot_gate.h"
#include "websocket_server.h"

class ServerWiring {
public:
	ServerWiring();
	// Detaches, ends the event loop and joins the server thread, then
	// destroys the server.
	~ServerWiring();

	ServerWiring(const ServerWiring&) = delete;
	ServerWiring& operator=(const ServerWiring&) = delete;

	// Attaches the server to the program (which must stay until detach()):
	// builds the server from the environment and config file when there is
	// none yet, connects the program's interpreters to the server's
	// signals and admits handshakes again, connects the server's senders to
	// the program's signals, connects the stop signals, and starts the
	// server thread when there is none yet. Failures (options, both
	// v4only and v6only, the thread) pass out; a later attach() tries again
	// what failed.
	template <class Program>
	void attach(Program& program);

	// Closes every client connection (1000 "Terminating connection."),
	// detaches the server and the attached program from each other, and
	// returns once no call into the program runs any more, so that the
	// program may be destroyed. Not from inside a call of the program's
	// interpreters.
	void detach();

	// The server, or null before the first successful attach().
	WebsocketServer* server() const { return server_.get(); }
	bool thread_started() const { return thread_ != nullptr; }

private:
	WebsocketServer& ensure_server();
	void connect_program(WebsocketServer::json_slot json_interpreter,
			     WebsocketServer::binary_slot binary_interpreter);
	void connect_stop_signals(std::function<void()> disconnect_program);
	void ensure_thread();

	// server_stop_signal: the server's terminate_connections;
	// program_stop_signal: the attached program's disconnect_server. Each
	// has at most one slot: detach() and attach() disconnect the old one.
	boost::signals2::signal<void()> server_stop_signal_;
	boost::signals2::signal<void()> program_stop_signal_;
	boost::signals2::connection server_stop_connection_;
	boost::signals2::connection program_stop_connection_;
	// Calls from the server into the attached program pass through it.
	std::shared_ptr<SlotGate> program_gate_;
	std::unique_ptr<WebsocketServer> server_;
	std::unique_ptr<boost::thread> thread_;
};

// The process's wiring, made on first use; at exit it goes before whatever
// was made before that first use (the owner of the current program among
// them), so the server and its thread end while the program still stands.
ServerWiring& server_wiring();

template <class Program>
void ServerWiring::attach(Program& program)
{
	WebsocketServer& server = ensure_server();
	// The interpreters run on the server's program thread.
	connect_program([&program](nlohmann::json& message) { program.json_interpreter(std::move(message)); },
			[&program](std::string& data) { program.binary_interpreter(std::move(data)); });
	// The senders run on whichever thread the program emits: the program
	// thread for replies, the image thread for delivered images, the
	// caller of detach() for nothing (it disconnects them).
	program.connect_server([&server](const nlohmann::json& reply) { server.send_json(reply); },
			       [&server](auto& image) { server.send_bmp(image); },
			       [&server](auto& image) { server.send_jpg(image); });
	connect_stop_signals([&program] { program.disconnect_server(); });
	ensure_thread();
}

#endif
