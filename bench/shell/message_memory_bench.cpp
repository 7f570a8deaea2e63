// What four clients at once make the websocket server hold with the
// costliest messages they may send: the growth of a server process's peak
// resident set while they send, and of its resident set 10 s after they
// are done, for each kind of message: binary messages of the largest size
// (32000000 bytes), and texts of up to the longest (32000000 bytes) in the
// shapes whose values take the most within the bounds (numbers, a million
// points as "get_pixel_values" takes them, empty objects up to what their
// length allows) or that are refused at the bound on the value's bytes.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_stats.h"
#include "bounded_json.h"
#include "pixel_values_text.h"
#include "text_kind_name.h"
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

// [piece,piece,...] up to bytes long.
std::string array_of(const std::string& piece, std::size_t bytes)
{
	std::string text = head + "[";
	text.reserve(bytes);
	while (text.size() + piece.size() + 3 <= bytes)
		text += text.back() == '[' ? piece : "," + piece;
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

// What the server makes of the text.
const char* outcome(const std::string& text)
{
	TextMessage message = classify_text_message(text);
	dismantle(std::move(message.value));
	return kind_name(message.kind);
}

} // namespace

int main(int argc, char** argv)
{
	ServerProcess::serve_if_asked(argc, argv);
	const std::string string_text = longest('s', "\"", "\"");
	const std::string number_text = longest('7', "", "");
	const std::string numbers_text = array_of("1234567", max_text_message);
	const std::string points_text = pixel_values_text(1000000);
	// Some 130000 {}, as many as a text of their length may hold.
	const std::string objects_text = array_of("{}", 390000);
	const std::string refused_text = array_of("[]", max_text_message);
	const struct {
		const char* name;
		const std::string* text; // none: binary
	} kinds[] = {
		{"binary_32MB", nullptr},
		{"text_32MB_string", &string_text},
		{"text_32MB_number", &number_text},
		{"text_32MB_of_numbers", &numbers_text},
		{"text_million_points", &points_text},
		{"text_most_empty_objects", &objects_text},
		{"text_32MB_of_empty_arrays_refused", &refused_text},
	};
	for (const auto& kind : kinds) {
		const Figures f = four_at_once([&kind](SilentClient& c) {
			if (kind.text)
				c.send_text(*kind.text);
			else
				send_binary(c);
		});
		printf("four clients at once, %s (%s): peak grows %ld KiB, resident 10 s later %+ld KiB\n", kind.name,
		       kind.text ? outcome(*kind.text) : "binary", f.peak_kib, f.settled_kib);
		bench::line((std::string("ws_four_senders_") + kind.name + "_peak_growth").c_str(), f.peak_kib / 1024.0,
			    "MiB");
		bench::line((std::string("ws_four_senders_") + kind.name + "_settled_growth").c_str(),
			    f.settled_kib / 1024.0, "MiB");
	}
	return 0;
}
