#include "command_hold.h"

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
