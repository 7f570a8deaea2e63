// What a crowd of connecting clients can make the websocket server hold
// before any of them counts against the clients' slots: the growth of a
// server process's peak resident set while
//  - n clients at once send opening requests announcing bodies of 31 MB,
//    and then the bodies (as a client that does not wait for the answer);
//  - n clients at once each send nearly 16000 bytes of header lines, the
//    costliest form for the parser (short lines, each a header of its own),
//    and wait for the handshake's time-out (5 s);
// each in a server process of its own, for 8 and 200 bodies, and for 16
// (the most connections in their handshake) and 200 header senders.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_stats.h"
#include "silent_client.h"
#include "test_environment.h"
#include "websocket_server.h"

namespace {

using namespace std::chrono_literals;

// The server in this process (started by growth()); its port goes into
// the pipe.
[[noreturn]] void serve(int port_out)
{
	WebsocketServer server(test_configuration());
	server.connect_program([](nlohmann::json) {}, [](std::string) {});
	const unsigned short port = server.local_endpoint().port();
	if (write(port_out, &port, sizeof port) != sizeof port)
		_exit(1);
	server.run();
	_exit(0);
}

// The process's peak resident set in KiB.
long peak_kib(pid_t pid)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(status, line))
		if (line.rfind("VmHWM:", 0) == 0)
			return std::stol(line.substr(6));
	return -1;
}

std::string body_request(unsigned short port)
{
	return SilentClient::opening_request("127.0.0.1", port, "Content-Length: 31000000\r\n");
}

void send_body(SilentClient& client)
{
	constexpr std::size_t chunk = 1 << 20;
	for (std::size_t sent = 0; sent < 31000000; sent += chunk)
		if (!client.send_payload(std::min(chunk, 31000000 - sent)))
			return; // refused and closed
}

// Without its blank line: the request is never whole. websocketpp counts
// each line one byte longer than it is and refuses more than 16000.
std::string header_lines(unsigned short port)
{
	std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
	std::size_t counted = request.size() + 2;
	for (unsigned i = 0;; i++) {
		const std::string line = "h" + std::to_string(i) + ":\r\n";
		if (counted + line.size() + 1 > 15990)
			return request;
		request += line;
		counted += line.size() + 1;
	}
}

void send_and_wait(SilentClient& client, const std::string& request)
{
	if (client.send_request(request))
		client.read_response(10s); // until the server ends it
}

// The server's peak growth (KiB) while n clients do what client does.
long growth(std::size_t n, void (*client)(SilentClient&, unsigned short))
{
	int pipe_fds[2];
	if (pipe(pipe_fds) != 0)
		return -1;
	// A fresh process: a forked one would find this one's freed memory
	// resident and reuse it unseen.
	const pid_t pid = fork();
	if (pid == 0) {
		const std::string fd = std::to_string(pipe_fds[1]);
		execl("/proc/self/exe", "admission_bench", "--serve", fd.c_str(), static_cast<char*>(nullptr));
		_exit(127);
	}
	unsigned short port = 0;
	if (read(pipe_fds[0], &port, sizeof port) != sizeof port)
		return -1;
	close(pipe_fds[0]);
	close(pipe_fds[1]);
	std::this_thread::sleep_for(200ms); // the loop runs: its first allocations are made
	const long before = peak_kib(pid);
	std::vector<std::thread> clients;
	for (std::size_t i = 0; i < n; i++)
		clients.emplace_back([port, client] {
			SilentClient c;
			if (c.connect("127.0.0.1", port))
				client(c, port);
		});
	for (std::thread& t : clients)
		t.join();
	const long after = peak_kib(pid);
	printf("server peak %ld KiB before, %ld KiB after\n", before, after);
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	return after - before;
}

void bodies(SilentClient& c, unsigned short port)
{
	if (c.send_request(body_request(port)))
		send_body(c);
}

void headers(SilentClient& c, unsigned short port)
{
	send_and_wait(c, header_lines(port));
}

} // namespace

int main(int argc, char** argv)
{
	clear_runtime_environment();
	if (argc == 3 && std::string(argv[1]) == "--serve")
		serve(std::stoi(argv[2]));
	for (std::size_t n : {8, 200}) {
		const long kib = growth(n, bodies);
		printf("%3zu opening requests with 31 MB bodies: peak grows %ld KiB\n", n, kib);
		bench::line(("ws_admission_bodies_" + std::to_string(n) + "_peak_growth").c_str(), kib / 1024.0, "MiB");
	}
	for (std::size_t n : {16, 200}) {
		const long kib = growth(n, headers);
		printf("%3zu opening requests with nearly 16000 bytes of header lines: peak grows %ld KiB\n", n, kib);
		bench::line(("ws_admission_headers_" + std::to_string(n) + "_peak_growth").c_str(), kib / 1024.0, "MiB");
	}
	return 0;
}
