/*
 * Decides line by line whether a client's log text may go out, and reports what was held back.
 * take() asks limit_ under the mutex, while a thread running sum_up() sleeps until a period with
 * withheld lines has ended and then writes their sum as one warning. Thread-local pointers hold
 * the current budget and speaker; Scope and Speaker each save the pointer they replace, so they
 * must be destroyed in reverse order on the thread that made them.
 */
#include "client_log.h"

#include <utility>

namespace {

thread_local ClientLines* current_lines = nullptr;
thread_local const ClientLines::Speaker* current_speaker = nullptr;

const std::string anonymous;

} // namespace

ClientLines* ClientLines::current()
{
	return current_lines;
}

ClientLines::Scope::Scope(ClientLines& lines) : previous_(current_lines)
{
	current_lines = &lines;
}

ClientLines::Scope::~Scope()
{
	current_lines = previous_;
}

ClientLines::Speaker::Speaker(std::string address) : address_(std::move(address)), previous_(current_speaker)
{
	current_speaker = this;
}

ClientLines::Speaker::~Speaker()
{
	current_speaker = previous_;
}

const std::string& ClientLines::Speaker::current()
{
	return current_speaker ? current_speaker->address_ : anonymous;
}

ClientLog::ClientLog(ChannelLogger& logger, std::chrono::seconds length)
	: logger_(logger), length_(length), limit_(burst, share, length)
{
	summing_ = std::thread([this] { sum_up(); });
}


ClientLog::~ClientLog()
{
	{
		// Setting the flag under the mutex keeps sum_up() from testing it, missing the
		// notification and then sleeping on. Once joined, that thread no longer touches limit_, so
		// the last read_out() takes no lock.
		std::lock_guard<std::mutex> lock(mutex_);
		stopping_ = true;
	}
	changed_.notify_all();
	summing_.join();
	write_sum(limit_.read_out());
}

bool ClientLog::take(const std::string& kind)
{
	const std::string named = line_kind(kind);
	const std::string& speaker = Speaker::current();
	std::string due;
	bool taken;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		const LineLimit::clock::time_point now = LineLimit::clock::now();
		// The last period's sum comes before the first line of the next.
		if (limit_.withheld() > 0 && now >= limit_.period_end())
			due = limit_.read_out();
		taken = limit_.take(named, speaker, now);
	}
	if (!taken)
		changed_.notify_all();
	// Written after the lock is released, so logging does not hold up other takers, yet before
	// returning, so the old sum precedes the caller's line.
	write_sum(due);
	return taken;
}

void ClientLog::sum_up()
{
	std::unique_lock<std::mutex> lock(mutex_);
	while (!stopping_) {
		if (limit_.withheld() == 0) {
			changed_.wait(lock);
			continue;
		}
		const LineLimit::clock::time_point end = limit_.period_end();
		if (LineLimit::clock::now() < end) {
			// An early wake-up, spurious or from another withheld line, only goes round and tests
			// again.
			changed_.wait_until(lock, end);
			continue;
		}
		const std::string due = limit_.read_out();
		lock.unlock();
		write_sum(due);
		lock.lock();
	}
}

void ClientLog::write_sum(const std::string& withheld)
{
	if (!withheld.empty())
		SHELL_LOG(logger_, warning) << "Log lines withheld in the last " << length_.count()
					    << " s: " << withheld;
}
