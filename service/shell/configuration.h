// Options of the vision runtime, gathered once per process from the command
// line, the environment and a config file, with built-in defaults for the
// rest; the first source that names an option wins.
#ifndef VISION_SHELL_CONFIGURATION_H
#define VISION_SHELL_CONFIGURATION_H

#include <cstdint>
#include <ostream>
#include <string>

#include <boost/program_options.hpp>

// The option table ("Global options"), built on first use and kept for the
// life of the process.
const boost::program_options::options_description& global_options();

// A plain value: every holder keeps its own copy. Paths are held as text.
class Configuration {
public:
	// Parses argv (when argc > 0), then the environment, then the config
	// file named by "config_file" when that is a regular file. The
	// option library's errors pass out (a logic error for bad values or a
	// key the table lacks, a runtime error for a path that cannot be
	// examined).
	static boost::program_options::variables_map parse_and_apply(int argc, char** argv);

	explicit Configuration(const boost::program_options::variables_map& options);

	// Replaces every field by the one the map gives.
	void update(const boost::program_options::variables_map& options);

	bool dump_config = false;
	bool help = false;
	std::string config_file;
	bool debug = false;
	bool verbose = false;
	bool offline = false;
	std::string root;
	std::string address;
	uint16_t port = 0;
	bool v4only = false;
	bool v6only = false;
	std::string logfile_pattern;
	uint32_t log_size = 52428800;
	uint32_t log_count = 5;
	bool halcon_debug = false;
	uint16_t debug_port = 0;
	std::string debug_password;
};

// Writes the configuration in config-file syntax. The HALCON debug password
// is shown as "<redacted>" (empty stays empty): the dump may end up in logs
// or support files.
std::ostream& operator<<(std::ostream& out, const Configuration& config);

#endif
