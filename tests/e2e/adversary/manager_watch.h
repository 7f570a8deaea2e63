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

// A TCP connection of the server's (its local port the server's).
struct ServerConnection {
	std::string state; // as the kernel names it
	std::string remote; // hex "ADDR:PORT"
	unsigned long sendQueue;
	unsigned long receiveQueue;
	unsigned long inode; // 0: no process holds it (not accepted yet, or closed)
	std::string peer; // the peer's end: its state and holder, or "gone"

	// The server holds it, or may still accept it. A connection the server
	// has closed (no process holds it) whose peer's last word was lost
	// stays with the kernel alone, FIN_WAIT2 for up to a minute: it holds
	// no slot and nothing of the server's.
	bool held() const;
};

// The server's TCP connections on a port (both families), in any state but
// listening, TIME_WAIT and closed.
std::vector<ServerConnection> serverConnectionList(unsigned short port);
// Those it holds or may still accept.
std::vector<ServerConnection> heldConnections(unsigned short port);
std::size_t serverConnections(unsigned short port);
// Each with its state, peer, queues and holder, each after before (a
// failure's message: one line each).
std::string describe(const std::vector<ServerConnection> &connections, const char *before = "\n  ");

} // namespace adversary
