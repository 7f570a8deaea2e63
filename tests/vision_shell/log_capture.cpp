/*
 * Copies the records that reach the Boost.Log core, so that tests can search them or wait for one.
 * The constructor registers a synchronous sink, whose backend turns each record into a
 * LoggedRecord on the logging thread and passes it to add. There it is stored under the mutex
 * before waiting threads are woken.
 */
#include "log_capture.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/make_shared.hpp>

// The front end serializes calls to consume. The backend holds a plain pointer to its owner, so
// the sink must leave the core before the LogCapture is gone.
class LogCapture::Backend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
	explicit Backend(LogCapture* owner) : owner_(owner) {}

	void consume(const boost::log::record_view& record)
	{
		LoggedRecord entry;
		if (auto channel = boost::log::extract<std::string>("Channel", record))
			entry.channel = *channel;
		// A record without a severity counts as trace; a missing channel or message stays an empty
		// string.
		entry.severity = boost::log::extract_or_default<severity_level>("Severity", record, severity_level::trace);
		if (auto message = boost::log::extract<std::string>("Message", record))
			entry.message = *message;
		owner_->add(std::move(entry));
	}

private:
	LogCapture* owner_;
};

LogCapture::LogCapture() : sink_(boost::make_shared<sink>(boost::make_shared<Backend>(this)))
{
	boost::log::core::get()->add_sink(sink_);
}

LogCapture::~LogCapture()
{
	boost::log::core::get()->remove_sink(sink_);
	sink_->flush();
}

std::vector<LoggedRecord> LogCapture::records() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return records_;
}

std::vector<LoggedRecord> LogCapture::matching(const std::string& channel, severity_level severity,
					       const std::string& text) const
{
	std::vector<LoggedRecord> found;
	// records() returns a copy, so logging threads are not blocked during the search.
	for (const LoggedRecord& r : records())
		if (r.channel == channel && r.severity == severity && r.message.find(text) != std::string::npos)
			found.push_back(r);
	return found;
}

std::size_t LogCapture::said(const std::string& text, const std::string& kind) const
{
	const std::string summary = "Log lines withheld in the last ";
	std::size_t times = 0;
	// The empty text matches every message, so this takes in both ordinary warnings and summaries.
	for (const LoggedRecord& r : matching("WebsocketServer", severity_level::warning, "")) {
		if (r.message.rfind(summary, 0) != 0) {
			times += r.message.find(text) != std::string::npos;
			continue;
		}
		// "N (kind 1: n1, kind 2: n2)": the number after the kind
		for (const char* before : {"(", ", "}) {
			// The kind must follow "(" or ", " so that it is not found as the tail of a longer
			// kind.
			const std::string counted = before + kind + ": ";
			const std::size_t at = r.message.find(counted);
			if (at != std::string::npos) {
				// stoul stops at the first character that is no digit: "2, a: 1)" adds 2.
				times += std::stoul(r.message.substr(at + counted.size()));
				break;
			}
		}
	}
	return times;
}

bool LogCapture::wait_for(const std::string& channel, severity_level severity, const std::string& text,
			  std::chrono::milliseconds timeout) const
{
	// The deadline is fixed once, so wake-ups for other records do not prolong the wait.
	auto deadline = std::chrono::steady_clock::now() + timeout;
	std::unique_lock<std::mutex> lock(mutex_);
	for (;;) {
		// The search comes before each wait and under the lock, so a record added before the call
		// is found at once and none slips in unseen between search and wait.
		for (const LoggedRecord& r : records_)
			if (r.channel == channel && r.severity == severity &&
			    r.message.find(text) != std::string::npos)
				return true;
		if (changed_.wait_until(lock, deadline) == std::cv_status::timeout)
			return false;
	}
}

void LogCapture::add(LoggedRecord record)
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		records_.push_back(std::move(record));
	}
	changed_.notify_all();
}
