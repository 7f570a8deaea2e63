// How a websocket command takes the vision program from the per-image run:
// the program's mutex, its busy flag and the condition that a run
// broadcasts when it ends. A run only tries the mutex and fails at once
// when it is held or busy is set; a command waits instead, and tells the
// client so with the waiting reply.
#ifndef VISION_COMMANDS_COMMAND_HOLD_H
#define VISION_COMMANDS_COMMAND_HOLD_H

#include <condition_variable>
#include <functional>
#include <mutex>

struct ProgramSync {
	std::mutex& mutex;
	std::condition_variable& condition;
	bool& busy; // guarded by mutex
};

// The mutex held, and busy set once claimed, for one command.
class CommandHold {
public:
	// Takes the mutex and waits until busy is clear, calling waiting()
	// before it blocks and after every wake-up: a command that finds the
	// program taken reports it at least twice.
	CommandHold(ProgramSync sync, const std::function<void()>& waiting);
	// Clears busy when claimed, wakes the waiters and releases the mutex.
	~CommandHold();
	CommandHold(const CommandHold&) = delete;
	CommandHold& operator=(const CommandHold&) = delete;

	// Sets busy for the handler and its reply.
	void claim();

private:
	ProgramSync sync_;
	std::unique_lock<std::mutex> lock_;
	bool claimed_ = false;
};

#endif
