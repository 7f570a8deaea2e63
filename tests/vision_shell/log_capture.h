// Collects the records of the logging core while it exists: channel,
// severity and message of each, for checks and waits from any thread.
#ifndef TESTS_VISION_SHELL_LOG_CAPTURE_H
#define TESTS_VISION_SHELL_LOG_CAPTURE_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/shared_ptr.hpp>

#include "channel_logger.h"

struct LoggedRecord {
	std::string channel;
	severity_level severity;
	std::string message;
};

class LogCapture {
public:
	LogCapture();
	~LogCapture();
	LogCapture(const LogCapture&) = delete;
	LogCapture& operator=(const LogCapture&) = delete;

	std::vector<LoggedRecord> records() const;
	// Records of the channel and severity whose message contains text.
	std::vector<LoggedRecord> matching(const std::string& channel, severity_level severity,
					   const std::string& text) const;
	// How often the server said a warning holding text, or would have
	// but for the clients' log budget: the lines written, and the count of
	// its kind in the lines that sum up what was withheld.
	std::size_t said(const std::string& text, const std::string& kind) const;
	// Waits until such a record exists.
	bool wait_for(const std::string& channel, severity_level severity, const std::string& text,
		      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
	class Backend;
	using sink = boost::log::sinks::synchronous_sink<Backend>;

	void add(LoggedRecord record);

	mutable std::mutex mutex_; // guards records_
	mutable std::condition_variable changed_;
	std::vector<LoggedRecord> records_;
	boost::shared_ptr<sink> sink_;
};

#endif
