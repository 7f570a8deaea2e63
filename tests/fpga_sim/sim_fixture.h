// Test support for the FPGA simulator: a private daemon per test, a control
// connection to its model, and the device opened through the preload
// library the test program runs under.
#ifndef SIM_FIXTURE_H
#define SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#include "wait_until.h"
#include "zoq_fpga_client.h"

// How long a stopped daemon may take to end (a sanitized one under load
// takes seconds) before it is killed.
constexpr int stop_wait_ms = 60000;

// A daemon on a socket of its own, stopped (SIGTERM) at the end of the test.
class SimDaemon {
public:
	explicit SimDaemon(std::vector<std::string> args = {});
	~SimDaemon();
	SimDaemon(const SimDaemon &) = delete;
	SimDaemon &operator=(const SimDaemon &) = delete;

	bool running() const { return pid_ > 0; }
	const std::string &socket() const { return socket_; }
	int ctl() const { return ctl_; }
	// SIGTERM; the daemon's wait status.
	int stop();

private:
	std::string socket_;
	pid_t pid_ = -1;
	int ctl_ = -1;
};

// Points the preload library (through the environment) at the daemon.
void useSocket(const std::string &path);

// Waits until the daemon's counters (zfcStats) satisfy cond: a blocked
// read, a waiting open, frames a stream was due for. False after the
// time-out or when the daemon does not answer.
template <class Cond>
bool waitStats(const SimDaemon &sim, Cond &&cond,
	       std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
	return e2e::waitUntil([&] {
		ZfcStats st{};
		return zfcStats(sim.ctl(), &st) == 0 && cond(st);
	}, timeout, std::chrono::milliseconds(5));
}

// The wait status of a child process within the time-out; one still
// running then is killed and reaped, and the result is -1.
int waitChild(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// One channel direction mapped through the device, as ipsLibInit maps it.
struct MappedDir {
	uint32_t num = 0, size = 0;
	uint32_t *desc = nullptr;
	std::vector<uint8_t *> buf;
};
// Maps F2C and C2F of a channel; false (with a test failure) otherwise.
bool mapChannel(int fd, unsigned chan, MappedDir dirs[2]);
uint8_t *mapBar0(int fd, uint32_t *len);
void unmapChannel(MappedDir dirs[2]);

uint32_t load32(const void *p);
void store32(void *p, uint32_t v);

#endif
