// What one run of the configuration-tool client is asked to do, read from
// its command line, and the command it sends.
#ifndef PLATFORM_CONFIGTOOL_CLIENT_OPTIONS_H
#define PLATFORM_CONFIGTOOL_CLIENT_OPTIONS_H

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

// A command line or a command the client cannot use; its text says why.
class UsageError : public std::runtime_error {
public:
	using std::runtime_error::runtime_error;
};

// What follows the announcing "open_image" as a binary message.
enum class UploadKind { none, bmp, package };

struct ServerAddress {
	std::string host = "localhost";
	std::uint16_t port = 8082;
};

struct ClientOptions {
	ServerAddress server;
	std::string command_text;	// -c: the command as JSON text
	std::string command_file;	// -f: a file holding it, "-" for stdin
	std::chrono::milliseconds timeout{10000};
	std::string output_dir = ".";
	UploadKind upload = UploadKind::none;
	std::string upload_file;
	bool help = false;
};

// HOST, HOST:PORT, [IPV6] or [IPV6]:PORT; throws UsageError.
ServerAddress parse_server_address(const std::string& text);

// The options of argv (argv[0] is the program); throws UsageError.
ClientOptions parse_client_options(int argc, const char* const argv[]);

// The usage text.
std::string client_usage();

// The request to send first: the given command (read from the file or
// stdin when asked), or for an upload the announcing "open_image" with
// its "transfer" set. Throws UsageError on an unreadable file, text that
// is not JSON, or an object without a string meta "command".
nlohmann::json load_command(const ClientOptions& options, std::istream& stdin_stream);

// The upload's bytes; throws UsageError when the file cannot be read.
std::string load_upload(const ClientOptions& options);

#endif
