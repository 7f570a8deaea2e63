// The log lines clients make the server write, bounded as one: every line a
// client causes takes from one budget, whichever client it is and however
// often it reconnects, and no client address takes more than its share of
// it. Lines the websocketpp library writes name no client, so the budget is
// the calling thread's current ClientLines: every line written on the event
// loop (the library's, the server's own about its clients) and on the
// thread where the program handles a client's message is a client's doing.
#ifndef VISION_SHELL_CLIENT_LOG_H
#define VISION_SHELL_CLIENT_LOG_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>


#include "channel_logger.h"
#include "line_limit.h"

// What lines written on the calling thread count against, and whose they
// are. Set on the event loop and on the thread that runs the program for
// clients.
class ClientLines {
public:
	// The current one of the calling thread; none elsewhere.
	static ClientLines* current();
	// Makes one the current one while it lives.
	class Scope {
	public:
		explicit Scope(ClientLines& lines);
		~Scope();
		Scope(const Scope&) = delete;
		Scope& operator=(const Scope&) = delete;

	private:
		ClientLines* previous_;
	};

	// Names the client address whose doing the lines are that the calling
	// thread writes while it lives; the one it hides is the current one
	// again when it goes. Lines written without one are an anonymous
	// speaker's.
	class Speaker {
	public:
		explicit Speaker(std::string address);
		~Speaker();
		Speaker(const Speaker&) = delete;
		Speaker& operator=(const Speaker&) = delete;

		// The calling thread's current address; "" without a speaker.
		static const std::string& current();

	private:
		const std::string address_;
		const Speaker* previous_;
	};

	// Whether a line of this kind may be written now, spoken by the
	// calling thread's current speaker; if not, it is counted. The kind is
	// taken from the text given (line_kind), so a line's own text serves.
	virtual bool take(const std::string& kind) = 0;

protected:
	~ClientLines() = default;
};

// The one budget of the lines that all clients together cause: up to burst
// of them in each period are written, at most share of them by one address
// (first come); the rest are counted by kind and summed up in one line
// (warning, "Log lines withheld in the last 10 s: N (kind: n, ...)") within
// a period after that period ends, by a thread of its own. No such line is
// longer than longest_line bytes: what a client sent is quoted cut
// (quote_client_text), and a line of the library's or the program's is
// cut there. Any thread may take.
class ClientLog final : public ClientLines {
public:
	static constexpr unsigned burst = 5;
	static constexpr unsigned share = 2;
	static constexpr std::chrono::seconds period{10};
	static constexpr std::size_t longest_line = 1024;

	// Periods of length other than period are for tests that cannot wait.
	explicit ClientLog(ChannelLogger& logger, std::chrono::seconds length = period);
	// Writes the sum of what is still counted.
	~ClientLog();
	ClientLog(const ClientLog&) = delete;
	ClientLog& operator=(const ClientLog&) = delete;

	bool take(const std::string& kind) override;

private:
	// The summing-up thread: writes each period's sum once it ended, and
	// sleeps while nothing is withheld.
	void sum_up();
	void write_sum(const std::string& withheld);

	ChannelLogger& logger_;
	const std::chrono::seconds length_;
	std::mutex mutex_; // guards limit_, stopping_
	std::condition_variable changed_;
	LineLimit limit_;
	bool stopping_ = false;
	std::thread summing_;
};

#endif
