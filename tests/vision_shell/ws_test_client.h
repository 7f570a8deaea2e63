// A websocket client for the tests, over loopback: websocketpp's asio
// client on a thread of its own, collecting what the server sends.
#ifndef TESTS_VISION_SHELL_WS_TEST_CLIENT_H
#define TESTS_VISION_SHELL_WS_TEST_CLIENT_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

struct ReceivedMessage {
	bool binary;
	std::string payload;
};

class WsTestClient {
public:
	explicit WsTestClient(std::vector<std::string> subprotocols = {});
	// Closes the connection (when open) and ends the client's thread.
	~WsTestClient();
	WsTestClient(const WsTestClient&) = delete;
	WsTestClient& operator=(const WsTestClient&) = delete;

	// Opens ws://host:port/ and waits until the handshake succeeded (true)
	// or failed (false).
	bool connect(const std::string& host, unsigned short port);

	void send_text(const std::string& text);
	void send_binary(const std::string& data);
	void close();

	// The next message, or none within the time.
	std::optional<ReceivedMessage> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));

	// Waits until the server closed the connection; its close code, or
	// none within the time.
	std::optional<int> wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
	std::string close_reason() const;
	std::string subprotocol() const;

private:
	void on_loop(std::function<void()> work);

	using client_type = websocketpp::client<websocketpp::config::asio_client>;
	enum class State { idle, connecting, open, failed, closed };

	client_type client_;
	std::thread thread_;
	std::vector<std::string> subprotocols_;
	websocketpp::connection_hdl connection_; // used on the client's thread

	mutable std::mutex mutex_; // guards all below
	std::condition_variable changed_;
	State state_ = State::idle;
	std::deque<ReceivedMessage> received_;
	int close_code_ = 0;
	std::string close_reason_;
	std::string subprotocol_;
};

#endif
