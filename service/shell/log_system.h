// Where the runtime's log records go: a console sink on the standard log
// stream (std::clog, each record one line in one write, passed by the
// client line filter as counted already), an optional rotating file sink, a severity filter set from the
// configuration, and one record format with a letter per thread.
//
// The running service builds no LogSystem: its records then reach the
// logging library's default output. A LogSystem installs its sinks on
// construction and removes them on destruction; the filter it sets on the
// logging core outlives it.
#ifndef VISION_SHELL_LOG_SYSTEM_H
#define VISION_SHELL_LOG_SYSTEM_H

#include <optional>

#include <boost/log/core/record_view.hpp>
#include <boost/log/sinks/sink.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/utility/formatting_ostream.hpp>
#include <boost/shared_ptr.hpp>

#include "channel_logger.h"
#include "configuration.h"

class LogSystem {
public:
	// Console sink only, records of severity info or higher.
	LogSystem();
	// Sinks and filter as configure() sets them.
	explicit LogSystem(const Configuration& config);
	~LogSystem();

	LogSystem(const LogSystem&) = delete;
	LogSystem& operator=(const LogSystem&) = delete;

	// Re-installs the sinks: a file sink when logfile_pattern is not empty,
	// then the console sink; the filter follows debug and verbose.
	void configure(const Configuration& config);

	// Flushes and removes both sinks from the logging core.
	void detach_sinks();

private:
	using file_sink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_file_backend>;

	void install_console_sink();

	boost::shared_ptr<boost::log::sinks::sink> console_;
	boost::shared_ptr<file_sink> file_;
	ChannelLogger logger_;
	std::optional<Configuration> config_;
};

// The record format of both sinks:
// "[2021-03-04 12:00:01 (#17)]<WebsocketServer[pid/A]:warning> message".
// Threads get the letters 'A' to 'Z' in the order they first log; later
// threads are shown as '?'.
void format_log_record(const boost::log::record_view& record, boost::log::formatting_ostream& stream);

#endif
