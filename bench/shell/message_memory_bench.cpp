// What four clients at once make the websocket server hold with the
// costliest messages they may send: the growth of a server process's peak
// resident set while they send, and of its resident set 10 s after they
// are done, for each kind of message: binary messages of the largest size
// (32000000 bytes), and texts of the longest (8000000 bytes) or with the
// most values, in the shapes that cost the most to parse.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "server_process.h"
#include "silent_client.h"
#include "websocket_messages.h"

namespace {

using namespace std::chrono_literals;

const std::string head = R"({"meta":{"command":"get_state"},"param":)";

std::string longest(char fill, const char* open, const char* close)
{
	return head + open + std::string(max_text_message - head.size() - 4, fill) + close + "}";
}

// As many of each (which counts as values values) as a text may hold.
std::string as_many(const char* each, std::size_t values)
{
	std::string text = head + "[";
	// the command around them holds 7
	for (std::size_t i = 0; i < (max_message_values - 7) / values; i++)
		text += i ? std::string(",") + each : each;
	return text + "]}";
}

void send_binary(SilentClient& client)
{
	constexpr std::size_t size = 32'000'000, chunk = 1 << 20;
	if (!client.send_binary_start(size, 0))
		return;
	for (std::size_t sent = 0; sent < size; sent += chunk)
		if (!client.send_payload(std::min(chunk, size - sent)))
			return;
}

struct Figures {
	long peak_kib;
	long settled_kib;
};

// Four clients at once each send what send sends, then close; the peak
// growth while they do, and the resident growth 10 s after.
Figures four_at_once(const std::function<void(SilentClient&)>& send)
{
	ServerProcess server;
	if (!server.started())
		return {-1, -1};
	const long resident = server.resident_kib();
	const long peak = server.peak_kib();
	std::vector<std::thread> clients;
	for (int i = 0; i < 4; i++)
		clients.emplace_back([&server, &send] {
			SilentClient client;
			if (!client.open("127.0.0.1", server.port()))
				return;
			send(client);
			client.send_close(1000);
			client.read_until_close(60s);
		});
	for (std::thread& t : clients)
		t.join();
	std::this_thread::sleep_for(10s);
	return {server.peak_kib() - peak, server.resident_kib() - resident};
}

} // namespace

int main(int argc, char** argv)
{
	ServerProcess::serve_if_asked(argc, argv);
	const std::string string_text = longest('s', "\"", "\"");
	const std::string number_text = longest('7', "", "");
	const std::string objects_text = as_many("{}", 1);
	const std::string strings_text =
		as_many(R"("ssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss")", 1);
	const struct {
		const char* name;
		std::function<void(SilentClient&)> send;
	} kinds[] = {
		{"binary_32MB", send_binary},
		{"text_8MB_string", [&](SilentClient& c) { c.send_text(string_text); }},
		{"text_8MB_number", [&](SilentClient& c) { c.send_text(number_text); }},
		{"text_most_empty_objects", [&](SilentClient& c) { c.send_text(objects_text); }},
		{"text_most_strings_of_72_bytes", [&](SilentClient& c) { c.send_text(strings_text); }},
	};
	for (const auto& kind : kinds) {
		const Figures f = four_at_once(kind.send);
		printf("four clients at once, %s: peak grows %ld KiB, resident 10 s later %+ld KiB\n", kind.name,
		       f.peak_kib, f.settled_kib);
		bench::line((std::string("ws_four_senders_") + kind.name + "_peak_growth").c_str(), f.peak_kib / 1024.0,
			    "MiB");
		bench::line((std::string("ws_four_senders_") + kind.name + "_settled_growth").c_str(),
			    f.settled_kib / 1024.0, "MiB");
	}
	return 0;
}
