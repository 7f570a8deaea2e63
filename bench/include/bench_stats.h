// Figures of the benchmarks: the POSIX-queue ping-pong baseline between two
// processes, median and p99 of a sample, and re-running the program in a
// private IPC namespace (the modules' queues are deeper than the host
// allows).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <mqueue.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double us(Clock::time_point a, Clock::time_point b)
{
	return std::chrono::duration<double, std::micro>(b - a).count();
}

inline double percentile(std::vector<double> v, unsigned pct)
{
	std::sort(v.begin(), v.end());
	return v[std::min(v.size() - 1, v.size() * pct / 100)];
}

inline void report(const char *what, const std::vector<double> &v)
{
	printf("%-36s median %8.2f us  p99 %8.2f us  (n=%zu)\n", what, percentile(v, 50),
	       percentile(v, 99), v.size());
}

inline void ratio(const std::vector<double> &path, const std::vector<double> &base)
{
	printf("ratio to baseline: median %.2f  p99 %.2f\n",
	       percentile(path, 50) / percentile(base, 50),
	       percentile(path, 99) / percentile(base, 99));
}

// One figure beside its baseline of the same run, as a line that
// scripts/bench.sh collects into its table ("-" for a figure without one).
inline void line(const char *name, double value, const char *unit,
		 const char *baseline = "-", double baseValue = 0)
{
	if (strcmp(baseline, "-") == 0)
		printf("BENCH %s %.6g %s - -\n", name, value, unit);
	else
		printf("BENCH %s %.6g %s %s %.6g\n", name, value, unit, baseline, baseValue);
	fflush(stdout);
}

// The same against the queue hops the path makes: one ping-pong round is
// two hops, so a path of h hops costs h / 2 rounds at the least.
inline void hopRatio(const char *what, const std::vector<double> &path,
		     const std::vector<double> &base, unsigned hops)
{
	double hop = percentile(base, 50) / 2;

	printf("%-36s %u queue hops = %.1f us; median / hops = %.2f\n", what, hops,
	       hops * hop, percentile(path, 50) / (hops * hop));
}

// Two processes bounce one 9-byte message over two queues.
inline std::vector<double> pingPong(int warmup, int rounds)
{
	struct mq_attr attr = {};
	attr.mq_maxmsg = 8;
	attr.mq_msgsize = 128;
	mq_unlink("/BENCH_PING");
	mq_unlink("/BENCH_PONG");
	mqd_t a = mq_open("/BENCH_PING", O_RDWR | O_CREAT, 0600, &attr);
	mqd_t b = mq_open("/BENCH_PONG", O_RDWR | O_CREAT, 0600, &attr);
	std::vector<double> out;
	char buf[128] = {};

	if (a == (mqd_t)-1 || b == (mqd_t)-1) {
		perror("mq_open");
		exit(1);
	}
	fflush(stdout);
	pid_t echo = fork();
	if (echo < 0) {
		perror("fork");
		exit(1);
	}
	if (echo == 0) {
		char m[128];
		for (int k = 0; k < warmup + rounds; k++) {
			ssize_t n = mq_receive(a, m, sizeof(m), nullptr);
			mq_send(b, m, (size_t)n, 1);
		}
		_exit(0);
	}
	for (int k = 0; k < warmup + rounds; k++) {
		auto t0 = Clock::now();
		mq_send(a, buf, 9, 2);
		mq_receive(b, buf, sizeof(buf), nullptr);
		if (k >= warmup)
			out.push_back(us(t0, Clock::now()));
	}
	waitpid(echo, nullptr, 0);
	mq_close(a);
	mq_close(b);
	mq_unlink("/BENCH_PING");
	mq_unlink("/BENCH_PONG");
	return out;
}

// Re-executes the program once under the runners given (e.g. in-net-ns,
// in-ipc-ns), each running the next; returns in the namespaces.
inline void enterNamespaces(std::vector<const char *> runners)
{
	char self[4096];
	ssize_t n;

	if (getenv("ZOQ_BENCH_IN_NS"))
		return;
	n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (n <= 0)
		exit(1);
	self[n] = 0;
	setenv("ZOQ_BENCH_IN_NS", "1", 1);
	runners.push_back(self);
	runners.push_back(nullptr);
	execv(runners[0], const_cast<char *const *>(runners.data()));
	perror(runners[0]);
	exit(1);
}

// Re-executes the program under in-ipc-ns once; returns in the namespace.
inline void enterIpcNamespace(const char *inIpcNs)
{
	enterNamespaces({ inIpcNs });
}

} // namespace bench
