// Whether a thread of this process sleeps, as the kernel shows it in
// /proc/self/task: for a test that must know that another thread has come
// to the wait it means (a lock or a condition the test holds) before it
// checks that the thread did not go on. A thread that does not wait there
// goes on without sleeping, or ends: either shows. (One asleep elsewhere for
// a moment would let the check come early, never fail sound code.) Header
// only.
#pragma once

#include <chrono>
#include <fstream>
#include <string>

#include <dirent.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "wait_until.h"

namespace e2e {

// The first line of /proc/self/task/<tid>/<file>, empty when unreadable.
inline std::string taskFile(pid_t tid, const char *file)
{
	std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/" + file);
	std::string text;
	std::getline(in, text);
	return text;
}

// The thread's state letter (R, S, D, Z ...), 0 when it has ended. The
// name in stat may hold spaces and parentheses: the state follows the
// last ')'.
inline char taskState(pid_t tid)
{
	const std::string stat = taskFile(tid, "stat");
	const size_t close = stat.rfind(')');
	return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The calling thread's id, as /proc/self/task names it.
inline pid_t currentThreadId()
{
	return static_cast<pid_t>(syscall(SYS_gettid));
}

// The id of the thread of this process with the name given
// (pthread_setname_np), or -1 when there is none.
inline pid_t threadNamed(const std::string &name)
{
	pid_t found = -1;
	if (DIR *dir = opendir("/proc/self/task")) {
		while (const dirent *entry = readdir(dir)) {
			if (entry->d_name[0] == '.')
				continue;
			const pid_t tid = static_cast<pid_t>(std::stol(entry->d_name));
			if (taskFile(tid, "comm") == name)
				found = tid;
		}
		closedir(dir);
	}
	return found;
}

// Waits until thread tid of this process sleeps; false once it has ended,
// or after the time-out.
inline bool waitThreadAsleep(pid_t tid, std::chrono::milliseconds timeout = kMustCome)
{
	char state = 0;
	waitUntil(
		[&] {
			state = taskState(tid);
			return state == 'S' || state == 'D' || state == 0 || state == 'Z' || state == 'X';
		},
		timeout, std::chrono::milliseconds(1));
	return state == 'S' || state == 'D';
}

} // namespace e2e
