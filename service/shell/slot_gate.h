// Lets calls into an attached program pass until it is detached, and lets
// the detaching thread wait until no call is still running, so that the
// program can be destroyed right after.
#ifndef VISION_SHELL_SLOT_GATE_H
#define VISION_SHELL_SLOT_GATE_H

#include <condition_variable>
#include <mutex>

class SlotGate {
public:
	// Runs call unless the gate is closed.
	template <class Call>
	void pass(Call&& call)
	{
		if (!enter())
			return;
		Leave leave{this};
		call();
	}

	// Refuses further calls and waits until those running have returned.
	// Must not be called from inside a call.
	void close();

private:
	struct Leave {
		SlotGate* gate;
		~Leave() { gate->leave(); }
	};

	bool enter();
	void leave();

	std::mutex mutex_; // guards closed_, running_
	std::condition_variable idle_;
	bool closed_ = false;
	int running_ = 0;
};

#endif
