/*
 * Keeps the tests independent of the machine they run on. It clears environment variables, finds
 * out whether IPv6 can be used, and builds a Configuration from a made-up command line whose
 * defaults a test can replace.
 */
#include "test_environment.h"

#include <cstdlib>
#include <map>

#include <boost/asio.hpp>

void clear_runtime_environment()
{
	for (const char* name : {"LH_CONFIG", "LH_DEBUG", "LH_VERBOSE", "LH_OFFLINE", "LH_VP_DIR", "ZQ_VF_DIR",
				 "LH_WS_ADDR", "LH_WS_PORT", "LH_WS_V4", "LH_WS_V6", "LH_LOG", "LH_HALCON_DBG",
				 "LH_HALCON_DBG_PORT", "LH_HALCON_DBG_PASSWD"})
		unsetenv(name);
}

bool ipv6_available()
{
	boost::asio::io_context io;
	boost::asio::ip::tcp::acceptor acceptor(io);
	boost::system::error_code ec;
	acceptor.open(boost::asio::ip::tcp::v6(), ec);
	// Opening the socket may work where the loopback address is missing, so binding is tried too.
	if (!ec)
		acceptor.bind({boost::asio::ip::address_v6::loopback(), 0}, ec);
	return !ec;
}

Configuration test_configuration(const std::vector<std::string>& options)
{
	std::map<std::string, std::string> given = {
		{"--config_file", "/nonexistent/lumenhost.config"},
		{"--websocket.address", "127.0.0.1"},
		{"--websocket.port", "0"},
	};
	for (const std::string& option : options) {
		// Split at the first '=', so a value may contain more; "--websocket.port=8080" replaces
		// the default 0.
		std::size_t equals = option.find('=');
		given[option.substr(0, equals)] = option.substr(equals + 1);
	}
	std::vector<std::string> args = {"shell_test"};
	for (const auto& [name, value] : given)
		args.push_back(name + "=" + value);
	// The pointers are taken once args is complete, since growing it could move the strings.
	std::vector<char*> argv;
	for (std::string& arg : args)
		argv.push_back(arg.data());
	return Configuration(Configuration::parse_and_apply(static_cast<int>(argv.size()), argv.data()));
}
