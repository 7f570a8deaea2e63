/*
 * Turns the command line into a checked ClientOptions and, from that, the JSON request and upload
 * bytes to send. Parsing comes first and settles which sources may be combined; load_command then
 * relies on this when it picks inline text, a file or standard input. For an upload it builds or
 * completes the announcing "open_image", while load_upload reads the data that follows. Bad input
 * is reported as UsageError throughout, with parser errors from boost converted to it as well.
 */
#include "client_options.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include <boost/program_options.hpp>

namespace po = boost::program_options;
using nlohmann::json;

namespace {

// Used for both parsing and the usage text, so a new option shows up in the help by itself. The
// server, timeout and output-dir defaults make those values present even when not given.
po::options_description option_table()
{
	po::options_description table("Options");
	table.add_options()
		("help,h", "show this text")
		("server,s", po::value<std::string>()->default_value("localhost:8082"),
		 "the camera's websocket, HOST[:PORT] ([IPV6]:PORT)")
		("command,c", po::value<std::string>(), "the command as JSON text")
		("file,f", po::value<std::string>(), "a file holding the command, - for standard input")
		("timeout,t", po::value<double>()->default_value(10.0),
		 "seconds to wait for the connection and the command's reply")
		("output-dir,o", po::value<std::string>()->default_value("."),
		 "directory for received images (image-NNNN.bmp / .jpg)")
		("upload-bmp", po::value<std::string>(), "announce and upload this BMP image")
		("upload-package", po::value<std::string>(),
		 "announce and upload this diagnosis package (tgz with VP/ and VP/diag.bmp)");
	return table;
}

std::uint16_t parse_port(const std::string& text)
{
	// The digit test refuses signs and spaces that std::stoul would accept, and five digits cannot
	// overflow it.
	if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
		throw UsageError("bad port '" + text + "'");
	unsigned long port = std::stoul(text);
	// Five digits still allow 65536 to 99999, which are refused here.
	if (port == 0 || port > 65535)
		throw UsageError("bad port '" + text + "'");
	return static_cast<std::uint16_t>(port);
}

std::string read_stream(std::istream& in, const std::string& what)
{
	std::ostringstream text;
	text << in.rdbuf();
	// Only a real read error counts. An empty input yields an empty string, which the JSON check
	// later refuses when it was meant as a command.
	if (in.bad())
		throw UsageError("cannot read " + what);
	return text.str();
}

std::string read_file(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw UsageError("cannot open " + path);
	return read_stream(in, path);
}

} // namespace

ServerAddress parse_server_address(const std::string& text)
{
	ServerAddress address;
	std::string port;

	// Brackets keep the colons of an IPv6 address apart from the port's. For "[::1]:9000", close
	// is 4, the host is "::1" and the rest is ":9000"; without a rest the default port stays.
	if (!text.empty() && text[0] == '[') {
		std::size_t close = text.find(']');
		// A close of 1 means empty brackets.
		if (close == std::string::npos || close == 1)
			throw UsageError("bad server address '" + text + "'");
		address.host = text.substr(1, close - 1);
		std::string rest = text.substr(close + 1);
		if (!rest.empty()) {
			if (rest[0] != ':')
				throw UsageError("bad server address '" + text + "'");
			port = rest.substr(1);
			address.port = parse_port(port);
		}
		return address;
	}
	// A second colon means a bare IPv6 address, whose port could not be told from its last group.
	std::size_t colon = text.find(':');
	if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos)
		throw UsageError("bad server address '" + text + "' (write an IPv6 address as [ADDRESS]:PORT)");
	// Without a colon the count is npos and the whole text becomes the host. ":80" leaves an empty
	// host and is refused.
	address.host = text.substr(0, colon);
	if (address.host.empty())
		throw UsageError("bad server address '" + text + "'");
	if (colon != std::string::npos)
		address.port = parse_port(text.substr(colon + 1));
	return address;
}

ClientOptions parse_client_options(int argc, const char* const argv[])
{
	po::variables_map values;
	try {
		// The parser skips argv[0]. Unknown options and malformed values throw here, before help
		// is looked at.
		po::store(po::command_line_parser(argc, argv).options(option_table()).run(), values);
		po::notify(values);
	} catch (const po::error& e) {
		throw UsageError(e.what());
	}

	ClientOptions options;
	// Returns before the remaining checks, so help needs neither a command nor a usable server
	// address.
	if (values.count("help")) {
		options.help = true;
		return options;
	}
	options.server = parse_server_address(values["server"].as<std::string>());
	double seconds = values["timeout"].as<double>();
	// NaN and infinity are refused first, and the upper limit keeps the conversion to milliseconds
	// in range.
	if (!std::isfinite(seconds) || seconds <= 0 || seconds > 86400)
		throw UsageError("the timeout must be a number of seconds above 0 (at most a day)");
	// Rounding up keeps a tiny timeout from becoming zero: 0.0001 s gives 1 ms.
	options.timeout = std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
	options.output_dir = values["output-dir"].as<std::string>();
	if (values.count("command"))
		options.command_text = values["command"].as<std::string>();
	if (values.count("file"))
		options.command_file = values["file"].as<std::string>();
	if (values.count("command") && values.count("file"))
		throw UsageError("give the command either inline (-c) or in a file (-f), not both");

	if (values.count("upload-bmp") && values.count("upload-package"))
		throw UsageError("one upload at a time: --upload-bmp or --upload-package");
	if (values.count("upload-bmp")) {
		options.upload = UploadKind::bmp;
		options.upload_file = values["upload-bmp"].as<std::string>();
	} else if (values.count("upload-package")) {
		options.upload = UploadKind::package;
		options.upload_file = values["upload-package"].as<std::string>();
	}
	// An upload needs no command, since load_command supplies the announcement.
	if (options.upload == UploadKind::none && !values.count("command") && !values.count("file"))
		throw UsageError("no command: give one with -c JSON or -f FILE");
	return options;
}

std::string client_usage()
{
	std::ostringstream text;
	text << "usage: zoq_ws_client [-s HOST[:PORT]] [-t SECONDS] [-o DIR] -c JSON | -f FILE\n"
		"       zoq_ws_client [-s HOST[:PORT]] [-t SECONDS] [-c JSON | -f FILE] --upload-bmp FILE | --upload-package FILE\n"
		"Sends one command to the vision runtime's websocket, prints its replies and saves the\n"
		"images it receives. Exit status: 0 the command succeeded, 1 it answered an error,\n"
		"2 usage, connection or timeout.\n\n"
	     << option_table();
	return text.str();
}

json load_command(const ClientOptions& options, std::istream& stdin_stream)
{
	json command;
	if (!options.command_text.empty() || !options.command_file.empty()) {
		std::string text = options.command_text;
		// The file replaces the inline text; parse_client_options has already refused the two
		// together.
		if (!options.command_file.empty())
			text = options.command_file == "-" ? read_stream(stdin_stream, "standard input")
							   : read_file(options.command_file);
		// With exceptions turned off, bad text gives a discarded value, which is turned into a
		// UsageError.
		command = json::parse(text, nullptr, false);
		if (command.is_discarded())
			throw UsageError("the command is not JSON");
		// The order matters: the object and contains tests must pass before the indexing to their
		// right is valid.
		if (!command.is_object() || !command.contains("meta") || !command["meta"].is_object() ||
		    !command["meta"].contains("command") || !command["meta"]["command"].is_string())
			throw UsageError("the command must be an object with a string meta \"command\"");
	}
	if (options.upload == UploadKind::none)
		return command;

	// An upload is announced by "open_image"; a given command may add its
	// other options (the delivery format, keep flags ...).
	if (command.is_null())
		command = {{"meta", {{"command", "open_image"}}}};
	if (command["meta"]["command"] != "open_image")
		throw UsageError("an upload is announced by \"open_image\", not by \"" +
				 command["meta"]["command"].get<std::string>() + "\"");
	// A param of another type, such as an array, is replaced, because indexing it by a string
	// would throw.
	if (!command.contains("param") || !command["param"].is_object())
		command["param"] = json::object();
	// Overrides a transfer given in the command, so the announcement matches the data that
	// follows.
	command["param"]["transfer"] = options.upload == UploadKind::bmp ? "bmp" : "tgz";
	return command;
}

// Without an upload kind the path is empty and the open fails with UsageError.
std::string load_upload(const ClientOptions& options)
{
	return read_file(options.upload_file);
}
