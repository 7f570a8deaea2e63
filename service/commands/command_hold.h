// How a websocket command takes the vision program from the per-image run:
// the program's mutex, its busy flag and the condition that a run
// broadcasts when it ends. A run only tries the mutex and fails at once
// when it is held or busy is set; a command waits instead, and tells the
// client so with the waiting reply.
#ifndef VISION_COMMANDS_COMMAND_HOLD_H
#define VISION_COMMANDS_COMMAND_HOLD_H

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class VisionProgram;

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

// The program held for the command (or upload) named command, with the
// waiting replies {"meta":{"command":<command>,"active":1}} sent on its
// signal; null, after the 77119 reply, when the program was shut down while
// the command waited. The caller claims it once it decides to run.
std::unique_ptr<CommandHold> hold_for_command(VisionProgram& program, const std::string& command);

#endif
