// Runs the program's calls for clients on a thread of its own, so that the
// event loop, which serves every client, never waits for the program (a
// command may take seconds) nor spends the time a large message's values
// take to copy or free. Calls run one at a time, in the order they came;
// once a call returned, what it held (the message's value among it) is
// freed on this thread, and its done handler is handed to the event loop.
#ifndef VISION_SHELL_PROGRAM_THREAD_H
#define VISION_SHELL_PROGRAM_THREAD_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class ProgramThread {
public:
	using poster = std::function<void(std::function<void()>)>;

	// Done handlers are run on the event loop, as post puts them there.
	explicit ProgramThread(poster post);
	// Ends the thread once the call in hand returned; calls not yet made
	// are dropped (what they hold is freed here), done handlers not yet
	// run on the loop are not run there.
	~ProgramThread();
	ProgramThread(const ProgramThread&) = delete;
	ProgramThread& operator=(const ProgramThread&) = delete;

	// work on the program's thread behind every call given before, then
	// done (when given) on the event loop. work must not throw.
	void call(std::function<void()> work, std::function<void()> done = {});

	// Calls given and not yet returned; from any thread.
	std::size_t pending() const;

private:
	struct Job {
		std::function<void()> work;
		std::function<void()> done;
	};
	void run();

	poster post_;
	mutable std::mutex mutex_; // guards jobs_, running_, ending_
	std::condition_variable changed_;
	std::deque<Job> jobs_;
	bool running_ = false;
	bool ending_ = false;
	std::thread thread_; // last: starts once the members above exist
};

#endif
