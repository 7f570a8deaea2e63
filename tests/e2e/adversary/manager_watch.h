// What a test sees of a running process from outside: its resident memory
// and peak (from /proc), the lines it wrote to its output files, and the
// TCP connections to a port in the test's network namespace.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace adversary {

class ManagerWatch {
public:
	ManagerWatch(pid_t pid, std::vector<std::string> outputFiles);

	// VmRSS and VmHWM in KiB; -1 when unreadable.
	long rssKb() const;
	long peakKb() const;
	// Sets VmHWM back to the current VmRSS; false when refused.
	bool resetPeak() const;

	// Where the output files end now.
	struct Mark {
		std::vector<off_t> sizes;
	};
	Mark mark() const;

	// The lines written to the output files since a mark: how many, the
	// longest one's length and its start. Without the module log (lines
	// "<level>[time:module]:..."), where images passing through the
	// manager leave lines of their own, when told.
	struct Lines {
		std::size_t count = 0;
		std::size_t longest = 0;
		std::string longestStart;
	};
	Lines linesSince(const Mark &from, bool withoutModuleLog = false) const;

	// Cuts each output file longer than keep bytes to its first and last
	// keep / 2 bytes; only once the process has ended.
	void trimOutput(std::size_t keep) const;

private:
	long statusKb(const char *field) const;

	pid_t pid_;
	std::vector<std::string> files_;
};

// The server's TCP connections on a port (both families), in any state but
// listening, TIME_WAIT and closed: those the process may still hold.
std::size_t serverConnections(unsigned short port);

} // namespace adversary
