// One command over the vision runtime's websocket, as the PC configuration
// tool sends it: connect, send the command (and an announced upload after
// its reply), print every text reply, save every image, and stop at the
// command's reply or the deadline. Runs websocketpp's asio client on the
// calling thread.
#ifndef PLATFORM_CONFIGTOOL_COMMAND_CLIENT_H
#define PLATFORM_CONFIGTOOL_COMMAND_CLIENT_H

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "client_options.h"
#include "image_store.h"

// How a run ended, and the exit status it gives.
enum class Outcome {
	succeeded = 0,	// the command's reply without error
	failed = 1,	// its error reply
	unusable = 2,	// no connection, closed early, timed out, an image not saved
};

class CommandClient {
public:
	CommandClient(const ClientOptions& options, std::ostream& out, std::ostream& err);
	CommandClient(const CommandClient&) = delete;
	CommandClient& operator=(const CommandClient&) = delete;

	// Sends command, then the upload when it is not empty, and returns
	// once the last of them was answered, the connection failed or
	// closed, or the deadline passed.
	Outcome run(const nlohmann::json& command, const std::string& upload);

private:
	using client_type = websocketpp::client<websocketpp::config::asio_client>;

	void on_open();
	void on_text(const std::string& text);
	void on_binary(const std::string& data);
	void finish(Outcome outcome, const std::string& why = "");

	const ClientOptions& options_;
	std::ostream& out_;
	std::ostream& err_;
	ImageStore images_;

	std::string uri_;
	client_type client_;
	websocketpp::connection_hdl connection_;
	std::optional<boost::asio::steady_timer> deadline_;

	nlohmann::json command_;
	std::string command_name_;
	std::string upload_;
	bool upload_sent_ = false;
	bool image_lost_ = false;	// an image that could not be saved
	std::optional<Outcome> outcome_;
};

#endif
