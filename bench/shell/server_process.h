// A websocket server in a process of its own, for figures of what clients
// make it hold: the benchmark program runs itself again with "--serve",
// and that process serves until it is killed.
#ifndef BENCH_SHELL_SERVER_PROCESS_H
#define BENCH_SHELL_SERVER_PROCESS_H

#include <sys/types.h>

class ServerProcess {
public:
	// In main, before anything else: serves when the arguments say so
	// (and never returns then).
	static void serve_if_asked(int argc, char** argv);

	// A fresh process (a forked one would find this one's freed memory
	// resident and reuse it unseen), whose loop has started.
	ServerProcess();
	// Kills it.
	~ServerProcess();
	ServerProcess(const ServerProcess&) = delete;
	ServerProcess& operator=(const ServerProcess&) = delete;

	bool started() const { return port_ != 0; }
	unsigned short port() const { return port_; }
	// Its peak and its present resident set, in KiB; -1 when unknown.
	long peak_kib() const;
	long resident_kib() const;

private:
	pid_t pid_ = -1;
	unsigned short port_ = 0;
};

#endif
