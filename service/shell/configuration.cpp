/*
 * Turns the command line, environment and config file into one option map, and that map into a
 * plain Configuration that can be printed back. parse_and_apply() stores the sources in order of
 * precedence, because the option library keeps a value already given explicitly and lets later
 * sources replace only defaults. The constructor then reads the map by option name and type, so
 * names and types there must match the table in build_options(). A new option touches that table,
 * the constructor, the printing operator and, if it has a variable, option_for_variable().
 */
#include "configuration.h"

#include <fstream>
#include <map>
#include <sstream>

#include <boost/filesystem.hpp>

namespace po = boost::program_options;
namespace fs = boost::filesystem;

namespace boost::filesystem {

// How option values become paths (found by the option library through the
// path type): a value in double quotes is read as the file-system library
// writes a path, as the dump does; any other text is the path itself,
// blanks included, so that a program directory such as "/mnt/user/VP/my
// program" is not refused.
void validate(boost::any& value, const std::vector<std::string>& texts, path*, int)
{
	// Refuses an option given twice within one source; a repeat in a later source is skipped by
	// the library before it gets here.
	po::validators::check_first_occurrence(value);
	const std::string& text = po::validators::get_single_string(texts);
	if (!text.empty() && text.front() == '"') {
		std::istringstream in(text);
		path quoted;
		in >> quoted;
		// Besides a failed read, anything left after the closing quote is refused: "/a b" in
		// quotes gives the path /a b, but the same followed by x throws.
		if (in.fail() || in.peek() != std::char_traits<char>::eof())
			throw po::invalid_option_value(text);
		value = quoted;
		return;
	}
	value = path(text);
}

} // namespace boost::filesystem

namespace {

// Environment variables the runtime reads, and the option each one sets;
// every other variable is ignored. Both directory variables name the same
// option, so setting both fails as a repeated option.
std::string option_for_variable(const std::string& variable)
{
	static const std::map<std::string, std::string> table = {
		{"LH_CONFIG", "config_file"},
		{"LH_DEBUG", "debug"},
		{"LH_VERBOSE", "verbose"},
		{"LH_OFFLINE", "vp.offline"},
		{"LH_VP_DIR", "vp.root"},
		{"ZQ_VF_DIR", "vp.root"},
		{"LH_WS_ADDR", "websocket.address"},
		{"LH_WS_PORT", "websocket.port"},
		{"LH_WS_V4", "websocket.ipv4only"},
		{"LH_WS_V6", "websocket.ipv6only"},
		{"LH_LOG", "logging.logfile_pattern"},
		{"LH_HALCON_DBG", "halcon.debug"},
		{"LH_HALCON_DBG_PORT", "halcon.debug_port"},
		{"LH_HALCON_DBG_PASSWD", "halcon.debug_password"},
	};
	auto it = table.find(variable);
	// An empty name tells the option library to skip the variable, so unrelated environment
	// entries are not reported as unknown options.
	return it == table.end() ? std::string() : it->second;
}

// A dot in a name stands for a config-file section: vp.root is the key root under [vp]. The bool
// options take a value, so --debug=true works while a bare --debug is an error; only help and
// dump-config are plain switches. Every option with a value has a default, which lets the
// constructor read them all without checking for presence. Numbers must fit their type: a port of
// 70000 is refused.
po::options_description build_options()
{
	po::options_description options("Global options");
	// clang-format off
	options.add_options()
		("help,h", "produce help message")
		("dump-config", "output the current config in config file syntax")
		("config_file,c", po::value<fs::path>()->default_value("./lumenhost.config"),
		 "Path to the config file. Read/write config data from there.")
		("debug,d", po::value<bool>()->default_value(false), "turn on debugging?")
		("verbose,v", po::value<bool>()->default_value(false), "verbose output?")
		("vp.offline,o", po::value<bool>()->default_value(false), "VisionProgram offline mode?")
		("vp.root,r", po::value<fs::path>()->default_value("."), "VisionProgram root directory path")
		("websocket.address,a", po::value<std::string>()->default_value("0.0.0.0"),
		 "IP Address the websocket server ought to listen on. 0.0.0.0 listens on all interfaces.")
		("websocket.port,p", po::value<uint16_t>()->default_value(8082),
		 "Port the websocket server ought to listen on.")
		("websocket.ipv4only,4", po::value<bool>()->default_value(false), "Listen on IPv4 only?")
		("websocket.ipv6only,6", po::value<bool>()->default_value(false), "Listen on IPv6 only?")
		("logging.logfile_pattern,l", po::value<fs::path>()->default_value("./lumenhost_%5N.log"),
		 "output target file patern for logging to files")
		("logging.log_size,s", po::value<uint32_t>()->default_value(52428800),
		 "Total maximum target size (in bytes) of the log files")
		("logging.log_count,C", po::value<uint32_t>()->default_value(5),
		 "Amount of log files to retain during rotation")
		("halcon.debug,D", po::value<bool>()->default_value(false),
		 "HALCON specific debug knob. Turns on the remote debug-server on localhost.")
		("halcon.debug_port,P", po::value<uint16_t>()->default_value(57786),
		 "HALCON debug server listen port.")
		("halcon.debug_password,w", po::value<std::string>()->default_value("K&L_QP_Nightfalls"),
		 "Password for accessing the HALCON debug server.");
	// clang-format on
	return options;
}

// T must be exactly the type the table declares for the option, since as() does not convert:
// reading websocket.port as int would throw.
template <class T>
T get(const po::variables_map& options, const char* name)
{
	return options[name].as<T>();
}

} // namespace

const po::options_description& global_options()
{
	static const po::options_description options = build_options();
	return options;
}

po::variables_map Configuration::parse_and_apply(int argc, char** argv)
{
	const po::options_description& options = global_options();
	po::variables_map map;

	if (argv && argc > 0) {
		po::store(po::parse_command_line(argc, argv, options), map);
		po::notify(map);
	}

	// With --websocket.port=9000 on the command line and LH_WS_PORT=9001 set, 9000 stays; without
	// the former, 9001 replaces the default 8082. This store also fills in the defaults when there
	// was no command line.
	po::store(po::parse_environment(options, option_for_variable), map);
	po::notify(map);

	// Looked up only now, so that the command line or environment can choose the file. A
	// config_file key inside that file may replace a default in the map, but no second file is
	// read.
	fs::path file = map["config_file"].as<fs::path>();
	// A missing file is no error: the values gathered so far and the defaults stand, as they do
	// when the file cannot be opened.
	if (fs::exists(file) && fs::is_regular_file(file)) {
		std::ifstream in(file.string());
		if (in) {
			// The false makes a key outside the table an error instead of ignoring it.
			po::store(po::parse_config_file(in, options, false), map);
			po::notify(map);
		}
	}
	return map;
}

// The two switches carry no value or default, so their presence in the map is what counts. The
// other options are read through get(), which throws if one is absent, so the map must come from
// at least one store against the table.
Configuration::Configuration(const po::variables_map& options)
	: dump_config(options.count("dump-config") > 0),
	  help(options.count("help") > 0),
	  config_file(get<fs::path>(options, "config_file").string()),
	  debug(get<bool>(options, "debug")),
	  verbose(get<bool>(options, "verbose")),
	  offline(get<bool>(options, "vp.offline")),
	  root(get<fs::path>(options, "vp.root").string()),
	  address(get<std::string>(options, "websocket.address")),
	  port(get<uint16_t>(options, "websocket.port")),
	  v4only(get<bool>(options, "websocket.ipv4only")),
	  v6only(get<bool>(options, "websocket.ipv6only")),
	  logfile_pattern(get<fs::path>(options, "logging.logfile_pattern").string()),
	  log_size(get<uint32_t>(options, "logging.log_size")),
	  log_count(get<uint32_t>(options, "logging.log_count")),
	  halcon_debug(get<bool>(options, "halcon.debug")),
	  debug_port(get<uint16_t>(options, "halcon.debug_port")),
	  debug_password(get<std::string>(options, "halcon.debug_password"))
{
}

// The new object is built in full before the assignment, so a map that lacks an option throws
// while the old fields are still intact.
void Configuration::update(const po::variables_map& options)
{
	*this = Configuration(options);
}

std::ostream& operator<<(std::ostream& out, const Configuration& config)
{
	// Paths in the file-system library's quoting, as a config file takes them.
	auto path = [](const std::string& text) { return fs::path(text); };
	// boolalpha would stay set on the caller's stream, so the flags are kept here and put back at
	// the end.
	std::ios::fmtflags saved = out.flags();
	out << std::boolalpha;
	// These three keys must come before the first section header: after [vp], debug would be read
	// as vp.debug.
	out << "config_file = " << path(config.config_file) << "\n"
	    << "debug = " << config.debug << "\n"
	    << "verbose = " << config.verbose << "\n"
	    << "[vp]\n"
	    << "\toffline = " << config.offline << "\n"
	    << "\troot = " << path(config.root) << "\n"
	    << "[websocket]\n"
	    << "\taddress = " << config.address << "\n"
	    << "\tport = " << config.port << "\n"
	    << "\tv4only = " << config.v4only << "\n"
	    << "\tv6only = " << config.v6only << "\n"
	    << "[halcon]\n"
	    << "\tdebug = " << config.halcon_debug << "\n"
	    << "\tdebug_port = " << config.debug_port << "\n"
	    << "\tdebug_password = " << (config.debug_password.empty() ? "" : "<redacted>") << "\n"
	    << "[logging]\n"
	    << "\tlogfile_pattern = " << path(config.logfile_pattern) << "\n"
	    << "\tlog_size = " << config.log_size << "\n"
	    << "\tlog_count = " << config.log_count << "\n";
	out.flags(saved);
	return out;
}
