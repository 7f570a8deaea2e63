// The camera's processes for the end-to-end benchmarks: the FPGA simulator
// daemon, then module programs under the preload library, each waited for
// until it reports READY=1; an orderly stop (APP_EXIT from the model, then
// SIGTERM to the simulator) and the scratch directory removed. Failures
// throw std::runtime_error: the program's main catches it, so that every
// process started is killed on the way out.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "camera.h"
#include "child_process.h"
#include "notify_socket.h"

extern "C" {
#include "zoq_fpga_client.h"
#include "zoq_pcie_drv_ioctl.h"
}

namespace bench {

class CameraProcesses {
public:
	// The simulator in a new scratch directory.
	CameraProcesses()
	{
		char tmpl[] = "/tmp/zoq-camera-bench-XXXXXX";
		if (!mkdtemp(tmpl))
			throw std::runtime_error("cannot make a scratch directory");
		dir = tmpl;
		socket = dir + "/fpga.sock";
		procs_.push_back(std::make_unique<e2e::ChildProcess>(
			"fpga_sim", e2e::Programs::sim(), std::vector<std::string>{ "--socket", socket },
			e2e::ChildProcess::Env{}, dir));
		if (!procs_.back()->waitForStdout("ready", std::chrono::seconds(10)))
			failed("simulator did not start:\n" + procs_.back()->stderrText());
		ctl = zfcConnect(socket.c_str());
		if (ctl < 0)
			failed("no control connection to the simulator");
	}

	~CameraProcesses()
	{
		if (!procs_.empty()) {
			zfcAppExit(ctl);
			for (size_t k = procs_.size(); k-- > 1;)
				if (!procs_[k]->wait(std::chrono::seconds(5)))
					procs_[k]->kill();
			procs_[0]->signal(SIGTERM);
			if (!procs_[0]->wait(std::chrono::seconds(5)))
				procs_[0]->kill();
		}
		if (ctl >= 0)
			zfcClose(ctl);
		procs_.clear();
		notify_.clear();
		std::error_code ec;
		std::filesystem::remove_all(dir, ec);
	}
	CameraProcesses(const CameraProcesses &) = delete;
	CameraProcesses &operator=(const CameraProcesses &) = delete;

	// A module program; throws when it does not report READY=1 in time.
	e2e::ChildProcess &start(const std::string &name, const std::string &path,
				 const std::vector<std::string> &args,
				 e2e::ChildProcess::Env env = {})
	{
		notify_.push_back(std::make_unique<e2e::NotifySocket>(dir + "/" + name + ".notify"));
		env["LD_PRELOAD"] = e2e::Programs::preload();
		env["ZOQ_FPGA_SIM_SOCKET"] = socket;
		env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
		env["NOTIFY_SOCKET"] = notify_.back()->path();
		procs_.push_back(std::make_unique<e2e::ChildProcess>(name, path, args, env, dir));
		if (!notify_.back()->waitFor("READY=1", std::chrono::seconds(20)))
			failed(name + " did not start:\n" + procs_.back()->stderrText());
		return *procs_.back();
	}

	// Polls the vision side's ready bit until it is want; false after
	// the time-out.
	bool visReady(bool want = true, std::chrono::seconds timeout = std::chrono::seconds(10))
	{
		auto end = std::chrono::steady_clock::now() + timeout;
		do {
			uint32_t v = 0;
			if (zfcRegRead(ctl, ZPD_REG_CPU_CTRL, &v) == 0 &&
			    ((v & ZPD_CPU_CTRL_VIS_READY) != 0) == want)
				return true;
			usleep(10000);
		} while (std::chrono::steady_clock::now() < end);
		return false;
	}

	std::string dir, socket;
	int ctl = -1;

private:
	// Whatever was started is stopped by the members' destructors (a
	// constructor that throws runs none of its own).
	[[noreturn]] void failed(const std::string &what)
	{
		std::error_code ec;
		procs_.clear();
		std::filesystem::remove_all(dir, ec);
		throw std::runtime_error(what);
	}

	std::vector<std::unique_ptr<e2e::NotifySocket>> notify_;
	std::vector<std::unique_ptr<e2e::ChildProcess>> procs_;
};

} // namespace bench
