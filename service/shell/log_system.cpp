/*
 * Turns log records into text lines and decides which records get through. configure() takes down
 * the sinks this object installed, then adds an optional file sink, sets the severity filter and
 * adds the console sink. Both sinks use format_log_record, which looks attributes up by name and
 * leaves the place of a missing one empty or marked '?'. The logging core, its filter and the
 * table of thread letters are shared by the whole process.
 */
#include "log_system.h"

#include <ctime>
#include <iostream>
#include <map>
#include <mutex>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/attribute_value_set.hpp>
#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>

#include "client_line_filter.h"

namespace logging = boost::log;
namespace sinks = boost::log::sinks;

namespace {

using thread_id = logging::attributes::current_thread_id::value_type;
using process_id = logging::attributes::current_process_id::value_type;

// Letters of the threads seen so far; both sinks format under their own
// locks, so the table needs one of its own. Never cleared: a thread keeps
// its letter.
char thread_letter(const thread_id& thread)
{
	static std::mutex mutex; // guards letters, next
	static std::map<thread_id, char> letters;
	static char next = 'A';

	std::lock_guard<std::mutex> lock(mutex);
	auto it = letters.find(thread);
	if (it != letters.end())
		return it->second;
	// After 'Z' is given out, next stays past it, so the 27th thread and those after it are stored
	// with '?'.
	char letter = next <= 'Z' ? next++ : '?';
	letters.emplace(thread, letter);
	return letter;
}

void write_time(logging::formatting_ostream& stream, const boost::posix_time::ptime& time)
{
	// to_tm cannot convert a special value such as not_a_date_time; returning here leaves the
	// time's place empty.
	if (time.is_special())
		return;
	std::tm parts = boost::posix_time::to_tm(time);
	char text[32];
	if (std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts) > 0)
		stream << text;
}

// The console sink's end: each record as one line on std::clog (wherever
// it points then), in one write. A record a client caused was counted when
// it was made, so the client line filter must not count it again.
class ConsoleBackend : public sinks::basic_formatted_sink_backend<
			       char, sinks::combine_requirements<sinks::synchronized_feeding, sinks::flushing>::type> {
public:
	void consume(const logging::record_view&, const string_type& formatted)
	{
		std::string line = formatted;
		line += '\n';
		// Must stay alive through the write and the flush, as the line may pass the filter in
		// either.
		CountedLines counted;
		std::clog.write(line.data(), std::streamsize(line.size()));
		std::clog.flush();
	}

	void flush() { std::clog.flush(); }
};

} // namespace

void format_log_record(const logging::record_view& record, logging::formatting_ostream& stream)
{
	auto process = logging::extract<process_id>("ProcessID", record);
	auto thread = logging::extract<thread_id>("ThreadID", record);
	// A letter is used up only by a record that reaches a formatter; threads whose records are all
	// filtered out take none.
	char letter = thread ? thread_letter(*thread) : '?';
	auto channel = logging::extract<std::string>("Channel", record);
	auto time = logging::extract<boost::posix_time::ptime>("TimeStamp", record);
	auto line = logging::extract<unsigned int>("LineID", record);
	auto severity = logging::extract<severity_level>("Severity", record);
	auto message = logging::extract<std::string>("Message", record);
	// Decides the brackets: channel Foo gives "<Foo[pid/A]:info> ", no channel or an empty one
	// gives "<pid/A:info> ".
	bool named = channel && !channel->empty();

	stream << "[";
	if (time)
		write_time(stream, *time);
	stream << " (#";
	if (line)
		stream << *line;
	stream << ")]";

	stream << "<";
	if (channel)
		stream << *channel;
	if (named)
		stream << "[";
	if (process)
		stream << *process;
	stream << "/" << letter;
	if (named)
		stream << "]";

	stream << ":";
	if (severity) {
		// to_string returns null for a value outside the named levels; the number is printed then.
		const char* name = logging::trivial::to_string(*severity);
		if (name)
			stream << name;
		else
			stream << static_cast<int>(*severity);
	}
	stream << "> ";
	if (message)
		stream << *message;
	stream.flush();
}

LogSystem::LogSystem() : logger_(logging::keywords::channel = "LogSystem")
{
	// Registers LineID, TimeStamp, ProcessID and ThreadID, which format_log_record reads by these
	// names.
	logging::add_common_attributes();
	logging::core::get()->set_filter(logging::trivial::severity >= severity_level::info);
	install_console_sink();
}

LogSystem::LogSystem(const Configuration& config) : logger_(logging::keywords::channel = "LogSystem")
{
	logging::add_common_attributes();
	configure(config);
}

LogSystem::~LogSystem()
{
	detach_sinks();
}

void LogSystem::configure(const Configuration& config)
{
	// Comes first so that a repeated call does not leave two sinks writing each record.
	detach_sinks();
	config_ = config;

	if (!config.logfile_pattern.empty()) {
		// log_count goes to the backend as the file limit; without a
		// collector directory no old file is removed.
		auto backend = boost::make_shared<sinks::text_file_backend>(
			logging::keywords::file_name = config.logfile_pattern,
			logging::keywords::open_mode = std::ios_base::out | std::ios_base::app,
			logging::keywords::rotation_size = config.log_size,
			logging::keywords::auto_flush = true,
			logging::keywords::auto_newline_mode = sinks::insert_if_missing,
			logging::keywords::enable_final_rotation = true,
			logging::keywords::max_files = config.log_count);
		file_ = boost::make_shared<file_sink>(backend);
		// Set before add_sink, since records may arrive from other threads as soon as the sink is
		// in the core.
		file_->set_formatter(&format_log_record);
		logging::core::get()->add_sink(file_);
	}

	auto core = logging::core::get();
	// The core keeps the filter of an earlier call, so it is cleared for the case that sets none.
	// With debug alone trace records are dropped, with verbose alone debug ones too, and with
	// neither info as well.
	core->reset_filter();
	if (config.debug && config.verbose)
		; // every record passes
	else if (config.debug)
		core->set_filter(logging::trivial::severity >= severity_level::debug);
	else if (config.verbose)
		core->set_filter(logging::trivial::severity >= severity_level::info);
	else
		core->set_filter(logging::trivial::severity >= severity_level::warning);

	install_console_sink();
}

// The core shares ownership of the sinks, so dropping the pointers alone would leave them active.
// Resetting them makes a second call, such as the destructor's, do nothing.
void LogSystem::detach_sinks()
{
	auto core = logging::core::get();
	if (console_) {
		console_->flush();
		core->remove_sink(console_);
		console_.reset();
	}
	if (file_) {
		file_->flush();
		core->remove_sink(file_);
		file_.reset();
	}
}

// Expects console_ to be empty: overwriting it would leave the earlier sink in the core with no
// pointer to remove it by.
void LogSystem::install_console_sink()
{
	auto console = boost::make_shared<sinks::synchronous_sink<ConsoleBackend>>();
	console->set_formatter(&format_log_record);
	console_ = console;
	logging::core::get()->add_sink(console_);
}
