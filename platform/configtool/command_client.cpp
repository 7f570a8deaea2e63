/*
 * Drives one command through websocketpp callbacks on the calling thread. run stores the request,
 * queues the connection and a deadline, then blocks in the event loop; opening the connection
 * sends the command, and incoming messages are printed or saved. With an upload, the first
 * completed reply releases the data and the second ends the run. The handlers share the stored
 * command, the upload flag and the outcome, and end the run through finish, which records the
 * first outcome and lets the loop stop.
 */
#include "command_client.h"

#include <ostream>
#include <sstream>

#include "reply_kind.h"

using nlohmann::json;

// The handlers must be in place before run connects. They capture this, and options is kept by
// reference, so both objects must outlive the run.
CommandClient::CommandClient(const ClientOptions& options, std::ostream& out, std::ostream& err)
    : options_(options), out_(out), err_(err), images_(options.output_dir)
{
	// Silences the library's own logging, leaving the output to this class.
	client_.clear_access_channels(websocketpp::log::alevel::all);
	client_.clear_error_channels(websocketpp::log::elevel::all);
	client_.init_asio();
	client_.set_open_handler([this](websocketpp::connection_hdl) { on_open(); });
	client_.set_fail_handler([this](websocketpp::connection_hdl hdl) {
		client_type::connection_ptr con = client_.get_con_from_hdl(hdl);
		finish(Outcome::unusable, "cannot connect to " + uri_ + ": " + con->get_ec().message() +
						  " (is the vision runtime listening there?)");
	});
	// Also called after the client's own close; finish ignores it then because an outcome is
	// already recorded.
	client_.set_close_handler([this](websocketpp::connection_hdl hdl) {
		client_type::connection_ptr con = client_.get_con_from_hdl(hdl);
		finish(Outcome::unusable, "the camera closed the connection before the reply (code " +
						  std::to_string(con->get_remote_close_code()) + ": " +
						  con->get_remote_close_reason() + ")");
	});
	client_.set_message_handler([this](websocketpp::connection_hdl, client_type::message_ptr message) {
		if (message->get_opcode() == websocketpp::frame::opcode::binary)
			on_binary(message->get_payload());
		else
			on_text(message->get_payload());
	});
}

Outcome CommandClient::run(const json& command, const std::string& upload)
{
	command_ = command;
	// Throws unless meta holds a string command, which load_command has checked for the commands
	// it loads.
	command_name_ = command["meta"]["command"].get<std::string>();
	upload_ = upload;

	const std::string& host = options_.server.host;
	uri_ = "ws://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
	       std::to_string(options_.server.port) + "/";
	websocketpp::lib::error_code ec;
	client_type::connection_ptr con = client_.get_connection(uri_, ec);
	if (ec) {
		err_ << "zoq_ws_client: bad address " << uri_ << ": " << ec.message() << std::endl;
		return Outcome::unusable;
	}
	connection_ = con->get_handle();
	// This only queues the attempt; the handlers run inside client_.run below.
	client_.connect(con);

	// One deadline spans the connection, the command and the upload; it is not restarted between
	// them.
	deadline_.emplace(client_.get_io_service(), options_.timeout);
	deadline_->async_wait([this](const boost::system::error_code& error) {
		if (error)
			return;	// cancelled: the run ended before
		double seconds = std::chrono::duration<double>(options_.timeout).count();
		std::ostringstream why;
		why << "no reply to \"" << command_name_ << "\"" << (upload_sent_ ? " (upload)" : "")
		    << " within " << seconds << " s";
		finish(Outcome::unusable, why.str());
	});
	client_.run();
	// A loop that ends without a recorded outcome counts as unusable.
	Outcome outcome = outcome_.value_or(Outcome::unusable);
	// an image that could not be kept fails a run that succeeded otherwise
	return outcome == Outcome::succeeded && image_lost_ ? Outcome::unusable : outcome;
}

void CommandClient::on_open()
{
	websocketpp::lib::error_code ec;
	client_.send(connection_, command_.dump(), websocketpp::frame::opcode::text, ec);
	if (ec)
		finish(Outcome::unusable, "cannot send the command: " + ec.message());
}

void CommandClient::on_text(const std::string& text)
{
	json reply = parse_reply_text(text);
	// Text that is not JSON is shown as received and does not end the run.
	if (reply.is_discarded()) {
		out_ << text << std::endl;
		return;
	}
	out_ << reply.dump(2) << std::endl;

	switch (classify_reply(reply, command_name_)) {
	case ReplyKind::failed:
		finish(Outcome::failed);
		break;
	case ReplyKind::done:
		// Without an upload the first completed reply ends the run. With one, that reply answers
		// the announcement, and the next answers the data.
		if (upload_.empty() || upload_sent_) {
			finish(Outcome::succeeded);
			break;
		}
		// the announcement stands: the data follows
		{
			websocketpp::lib::error_code ec;
			client_.send(connection_, upload_, websocketpp::frame::opcode::binary, ec);
			if (ec) {
				finish(Outcome::unusable, "cannot send the upload: " + ec.message());
				break;
			}
			upload_sent_ = true;
		}
		break;
	// Other replies have been printed above, and the wait goes on.
	default:
		break;
	}
}

void CommandClient::on_binary(const std::string& data)
{
	try {
		out_ << "saved " << images_.save(data) << " (" << data.size() << " bytes)" << std::endl;
	} catch (const std::exception& e) {
		// The error stops here so that the loop continues to the command's reply; the lost image
		// lowers a success to unusable at the end of run.
		err_ << "zoq_ws_client: " << e.what() << std::endl;
		image_lost_ = true;
	}
}

void CommandClient::finish(Outcome outcome, const std::string& why)
{
	// The first outcome stands, so a close or timeout arriving later cannot replace it.
	if (outcome_)
		return;
	outcome_ = outcome;
	if (!why.empty())
		err_ << "zoq_ws_client: " << why << std::endl;
	if (deadline_)
		deadline_->cancel();
	// an open connection is closed with the handshake, which ends the
	// loop; one still connecting (or gone) is simply left
	websocketpp::lib::error_code ec;
	// The error-code form reports a handle whose connection is gone instead of throwing.
	client_type::connection_ptr con = client_.get_con_from_hdl(connection_, ec);
	if (!ec && con->get_state() == websocketpp::session::state::open) {
		con->close(websocketpp::close::status::normal, "done", ec);
		if (!ec)
			return;
	}
	// Without a closing handshake to wait for, the loop is stopped directly so that run can
	// return.
	client_.stop();
}
