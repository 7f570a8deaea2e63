/*
 * Reserves a vision program for one command in two steps. Constructing a hold ends with the mutex
 * locked and busy clear; claim() then sets busy, and destruction clears it before the lock member
 * lets go of the mutex.
 */
#include "command_hold.h"

#include <nlohmann/json.hpp>

#include "command_errors.h"
#include "vision_program.h"

CommandHold::CommandHold(ProgramSync sync, const std::function<void()>& waiting)
	: sync_(sync), lock_(sync.mutex, std::try_to_lock)
{
	if (lock_.owns_lock() && !sync_.busy)
		return;
	waiting();
	if (!lock_.owns_lock())
		lock_.lock();
	for (;;) {
		waiting();
		if (!sync_.busy)
			return;
		// wait() gives up the mutex while asleep, so whoever set busy can clear it; the loop tests
		// busy again because wake-ups can be spurious.
		sync_.condition.wait(lock_);
	}
}

CommandHold::~CommandHold()
{
	if (!claimed_)
		return;
	sync_.busy = false;
	// Whoever waits for the program (a control, the start or shut-down of
	// programs, the acquisition configuration) waits for busy to clear.
	sync_.condition.notify_all();
}

void CommandHold::claim()
{
	sync_.busy = true;
	claimed_ = true;
}

std::unique_ptr<CommandHold> hold_for_command(VisionProgram& program, const std::string& command)
{
	auto hold = std::make_unique<CommandHold>(ProgramSync{program.mutex, program.condition, program.busy}, [&] {
		program.json_signal(nlohmann::json{{"meta", {{"command", command}, {"active", 1}}}});
	});
	// Read only now that the mutex is held, since it may have changed during the wait.
	if (!program.shut_down)
		return hold;
	program.json_signal(nlohmann::json{{"meta", program.error_meta(command, 0, command_error::program_shut_down,
									"vision program was shut down", 0)}});
	return nullptr;
}
