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
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "server_process.h"
#include "silent_client.h"

namespace {

using namespace std::chrono_literals;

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
	ServerProcess server;
	if (!server.started())
		return -1;
	const unsigned short port = server.port();
	const long before = server.peak_kib();
	std::vector<std::thread> clients;
	for (std::size_t i = 0; i < n; i++)
		clients.emplace_back([port, client] {
			SilentClient c;
			if (c.connect("127.0.0.1", port))
				client(c, port);
		});
	for (std::thread& t : clients)
		t.join();
	const long after = server.peak_kib();
	printf("server peak %ld KiB before, %ld KiB after\n", before, after);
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
	ServerProcess::serve_if_asked(argc, argv);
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
