/*
 * Runs one simulated camera per test. SetUp makes a scratch directory, starts the simulator there
 * and opens the control connection ctl, which register reads, MSC requests and the exit request
 * all go through. Programs started later get the simulator's socket through deviceEnv() and are
 * kept in procs, so that stopAll() can end them and TearDown can search their logs. TearDown
 * depends on its order: modules end first, then the connection and the simulator, and the
 * directory with the logs goes last.
 */
#include "camera.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "wait_until.h"

namespace e2e {

std::string Programs::sim() { return ZOQ_E2E_SIM; }
std::string Programs::preload() { return ZOQ_E2E_PRELOAD; }
std::string Programs::standInModule() { return ZOQ_E2E_STAND_IN; }
std::string Programs::imgOwners() { return ZOQ_E2E_IMG_OWNERS; }

void Camera::SetUp()
{
	// mkdtemp writes the final name over the X's, so this must be a writable array. When an
	// assertion here fails, GoogleTest skips the test body but still runs TearDown, which
	// therefore copes with a missing sim_ and a ctl of -1.
	char tmpl[] = "/tmp/zoq-e2e-XXXXXX";

	ASSERT_NE(mkdtemp(tmpl), nullptr);
	dir = tmpl;
	socket = dir + "/fpga.sock";

	std::vector<std::string> args{ "--socket", socket };
	args.insert(args.end(), simArgs.begin(), simArgs.end());
	sim_ = std::make_unique<ChildProcess>("fpga_sim", Programs::sim(), args,
					      ChildProcess::Env{}, dir);
	ASSERT_TRUE(sim_->waitForStdout("ready", kMustCome)) << sim_->stderrText();
	ctl = zfcConnect(socket.c_str());
	ASSERT_GE(ctl, 0) << "control connection: " << ctl;
}

// A sanitizer report in a program's output fails the test.
static void expectNoSanitizerReport(const ChildProcess &p)
{
	static const char *const marks[] = {
		"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
	};
	std::string err = p.stderrText();

	for (const char *m : marks)
		EXPECT_EQ(err.find(m), std::string::npos) << p.name() << ": " << m;
}

void Camera::TearDown()
{
	// The programs must have ended before their stderr is searched, since a leak report is written
	// only at exit. This needs ctl still open; after a test that called stopAll() itself it finds
	// nothing running and returns at once.
	stopAll(2s);
	for (auto &p : procs)
		expectNoSanitizerReport(*p);
	if (ctl >= 0)
		zfcClose(ctl);
	ctl = -1;
	if (sim_) {
		sim_->signal(SIGTERM);
		if (!sim_->wait(5s))
			sim_->kill();
		expectNoSanitizerReport(*sim_);
	}
	// Sanitizer findings from above count as failures too. The texts are read from files in dir,
	// so they are printed before it is removed.
	if (HasFailure()) {
		for (auto &p : procs)
			std::cerr << "---- " << p->name() << " stderr\n" << p->stderrText()
				  << "---- " << p->name() << " stdout\n" << p->stdoutText();
		if (sim_)
			std::cerr << "---- fpga_sim stderr\n" << sim_->stderrText();
	}
	procs.clear();
	notify_.clear();
	std::error_code ec;
	std::filesystem::remove_all(dir, ec);
}

ChildProcess::Env Camera::deviceEnv() const
{
	// Appended after the caller's own options, so those stay in force.
	std::string asan = "verify_asan_link_order=0";
	if (const char *old = getenv("ASAN_OPTIONS"))
		asan = std::string(old) + ":" + asan;
	return {
		{ "LD_PRELOAD", Programs::preload() },
		{ ZFS_SOCKET_ENV, socket },
		// the preload library is not instrumented and comes first
		{ "ASAN_OPTIONS", asan },
		// as the session gives each module: the test's own, mode 0700
		{ "RUNTIME_DIRECTORY", dir },
	};
}

ChildProcess &Camera::startModule(const std::string &name, const std::string &path,
				  const std::vector<std::string> &args, bool waitReady,
				  std::chrono::milliseconds timeout)
{
	// Bound before the program starts, so that its first datagram already finds a receiver.
	auto ns = std::make_unique<NotifySocket>(dir + "/" + name + ".notify");
	ChildProcess::Env env = deviceEnv();
	env["NOTIFY_SOCKET"] = ns->path();

	procs.push_back(std::make_unique<ChildProcess>(name, path, args, env, dir));
	// The vector holds pointers, so this reference stays valid when later programs make it grow.
	ChildProcess &p = *procs.back();
	notify_.emplace_back(name, std::move(ns));
	if (waitReady) {
		bool ready = notify_.back().second->waitFor("READY=1", timeout);
		EXPECT_TRUE(ready) << name << " reported no readiness\n" << p.stderrText();
	}
	return p;
}

ChildProcess &Camera::startStandIn(const std::string &name, unsigned id)
{
	return startModule(name, Programs::standInModule(), { name, std::to_string(id), "5" });
}

// Does not wait for anything; the caller waits on the returned program. It joins procs, so
// stopAll() covers it as well.
ChildProcess &Camera::startTool(const std::string &name, const std::string &path,
				const std::vector<std::string> &args)
{
	procs.push_back(std::make_unique<ChildProcess>(name, path, args, deviceEnv(), dir));
	return *procs.back();
}

NotifySocket &Camera::notifySocket(const std::string &name)
{
	for (auto &[n, s] : notify_)
		if (n == name)
			return *s;
	throw std::runtime_error("no notify socket for " + name);
}

// Waits only on the slot its own request was posted to, and records a failure if the answer there
// carries another PID. PIDs count up from 0x5001 within a test. With a non-zero rc the payload is
// empty.
MscReply Camera::msc(uint8_t mid, uint8_t fid, uint8_t oid,
		     const std::vector<uint8_t> &payload, int32_t pll, unsigned waitMs)
{
	MscReply r;
	ZfcMscRequest req = {};
	uint32_t slot = 0;
	size_t len = 0;

	req.pid = ++nextPid_;
	req.mid = mid;
	req.fid = fid;
	req.oid = oid;
	req.pll = pll;
	req.payload = payload.data();
	req.len = payload.size();
	r.rc = zfcMscPost(ctl, &req, &slot);
	if (r.rc != 0)
		return r;
	r.payload.resize(ZFS_PAYLOAD_MAX);
	r.rc = zfcMscAnswer(ctl, slot, waitMs, &r.hdr, r.payload.data(), r.payload.size(), &len);
	r.payload.resize(r.rc == 0 ? len : 0);
	if (r.rc == 0 && r.hdr.pid != req.pid)
		ADD_FAILURE() << "answer PID " << r.hdr.pid << " for request " << req.pid;
	return r;
}

uint32_t Camera::reg(uint32_t offset)
{
	uint32_t v = 0;

	EXPECT_EQ(zfcRegRead(ctl, offset, &v), 0) << "register " << offset;
	return v;
}

uint64_t Camera::reg64(uint32_t offset)
{
	// The upper half is the register 4 bytes further on: halves of 1 and 2 give 0x100000002.
	return (uint64_t)reg(offset + 4) << 32 | reg(offset);
}

bool Camera::waitReg(uint32_t offset, uint32_t mask, uint32_t want,
		     std::chrono::milliseconds timeout)
{
	return waitUntil([&] { return (reg(offset) & mask) == want; }, timeout, 10ms);
}

// The timeout applies to each program in turn, so three hanging ones at 2 s take about 6 s. With
// nothing running no exit request is sent and the result is true.
bool Camera::stopAll(std::chrono::milliseconds timeout)
{
	bool anyRunning = false;
	bool clean = true;

	for (auto &p : procs)
		anyRunning |= p->running();
	if (!anyRunning)
		return true;
	if (ctl >= 0)
		zfcAppExit(ctl);
	for (auto &p : procs) {
		if (!p->wait(timeout)) {
			clean = false;
			p->kill();
		}
	}
	return clean;
}

Camera::HeldImages Camera::heldImages()
{
	HeldImages h;
	// Local rather than in procs, so stopAll() never deals with it.
	ChildProcess p("img_owners", Programs::imgOwners(), {}, deviceEnv(), dir);
	std::optional<int> rc = p.wait(30s);

	if (!rc) {
		p.kill();
		ADD_FAILURE() << "e2e_img_owners did not end";
		return h;
	}
	// A line "held 2 of 64 indexes 5 9" gives n = 2, total = 64 and held = {5, 9}; the word
	// "indexes" lands in colon.
	std::istringstream out(p.stdoutText());
	std::string word, of, colon;
	unsigned n = 0;
	if (*rc != 0 || !(out >> word >> n >> of >> h.total >> colon) || word != "held") {
		ADD_FAILURE() << "e2e_img_owners: " << p.stdoutText() << p.stderrText();
		return h;
	}
	for (unsigned i; out >> i;)
		h.held.push_back(i);
	// The tool counts and lists in two passes over the descriptors, so an owner bit that changes
	// in between shows up as a mismatch here.
	EXPECT_EQ(h.held.size(), n);
	return h;
}

} // namespace e2e
