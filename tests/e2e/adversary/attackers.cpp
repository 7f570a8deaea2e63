#include "attackers.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "raw_socket.h"
#include "silent_client.h"
#include "ws_test_client.h"

namespace adversary {

namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

constexpr const char *kHost = "127.0.0.1";

using Messages = std::shared_ptr<const std::vector<Message>>;

// Until the attack stops and the replies came (each holding one of
// replies; at most a minute more), or the connection ends.
void readUntilAnswered(WsTestClient &client, const Attack &a, std::vector<std::string> replies)
{
	std::optional<clock::time_point> end;
	while (!client.wait_closed(0ms)) {
		if (!a.going() && !end)
			end = clock::now() + 60s;
		if (end && (replies.empty() || clock::now() >= *end))
			return;
		const std::optional<ReceivedMessage> message = client.next(100ms);
		if (!message)
			continue;
		const auto reply = std::find_if(replies.begin(), replies.end(), [&](const std::string &part) {
			return message->payload.find(part) != std::string::npos;
		});
		if (reply != replies.end()) {
			replies.erase(reply);
			a.seen.add("replies came");
		}
	}
}

void idle(const Attack &a)
{
	while (a.going())
		std::this_thread::sleep_for(20ms);
}

// Runs step until the attack stops or a step fails at once (a step that
// waited its deadline out was held back: it goes on).
template <class Step>
void repeat(const Attack &a, Step step)
{
	while (a.going()) {
		const clock::time_point start = clock::now();
		if (!step() && clock::now() - start < 500ms)
			return;
	}
}

void runTogether(const std::vector<Attacker> &attackers, const Attack &a)
{
	std::vector<std::thread> threads;
	for (const Attacker &attacker : attackers)
		threads.emplace_back([&attacker, &a] { attacker(a); });
	for (std::thread &t : threads)
		t.join();
}

// A connection in its opening handshake: a request line, nothing more;
// opened again once the server cuts it (at most every 100 ms).
class HeldHandshake {
public:
	HeldHandshake() = default;
	HeldHandshake(const HeldHandshake &) = delete;
	HeldHandshake &operator=(const HeldHandshake &) = delete;
	~HeldHandshake() { drop(); }

	void keep(unsigned short port)
	{
		if (fd_ >= 0 || clock::now() - opened_ < 100ms)
			return;
		opened_ = clock::now();
		fd_ = connectNonBlocking(port);
		requested_ = false;
	}
	// Sends the request line once connected; drops the connection once
	// the server ended it.
	void handle(short events, Evidence &seen)
	{
		if ((events & POLLOUT) && !requested_) {
			static const char line[] = "GET / HTTP/1.1\r\n";
			requested_ = send(fd_, line, sizeof line - 1, MSG_NOSIGNAL) > 0;
			if (requested_)
				seen.add("handshakes begun");
		}
		if (events & (POLLIN | POLLHUP | POLLERR)) {
			char bytes[512];
			const ssize_t n = recv(fd_, bytes, sizeof bytes, 0);
			if (n <= 0 && !(n < 0 && errno == EAGAIN))
				drop();
		}
	}
	pollfd polled() const { return { fd_, short(POLLIN | (requested_ ? 0 : POLLOUT)), 0 }; }

private:
	void drop() { closeWithReset(fd_); }

	int fd_ = -1;
	bool requested_ = false;
	clock::time_point opened_{};
};

} // namespace

Attacker sendsThenReads(std::vector<Message> messages)
{
	Messages sent = std::make_shared<const std::vector<Message>>(std::move(messages));
	return [sent](const Attack &a) {
		WsTestClient client;
		if (!client.connect(kHost, a.port))
			return;
		std::vector<std::string> replies;
		for (const Message &message : *sent) {
			client.send_text(message.text);
			replies.push_back(message.reply);
		}
		readUntilAnswered(client, a, std::move(replies));
	};
}

Attacker sendAtOnce(std::vector<std::vector<Message>> messagesPerClient)
{
	std::vector<Attacker> clients;
	for (std::vector<Message> &messages : messagesPerClient)
		clients.push_back(sendsThenReads(std::move(messages)));
	return together(std::move(clients));
}

Attacker floodsWithoutReading(std::string message)
{
	auto text = std::make_shared<const std::string>(std::move(message));
	return [text](const Attack &a) {
		SilentClient client;
		if (!client.open(kHost, a.port))
			return;
		repeat(a, [&] {
			const std::size_t sent = client.flood([&](std::size_t) { return *text; }, 1s, [&] { return !a.going(); });
			a.seen.add("messages sent", long(sent));
			return sent > 0;
		});
	};
}

Attacker floodsReading(std::string message, bool binary)
{
	auto text = std::make_shared<const std::string>(std::move(message));
	return [text, binary](const Attack &a) {
		WsTestClient client;
		if (!client.connect(kHost, a.port))
			return;
		constexpr int inFlight = 10;
		while (a.going() && !client.wait_closed(0ms)) {
			for (int i = 0; i < inFlight; ++i)
				binary ? client.send_binary(*text) : client.send_text(*text);
			// every reply goes to every client: any message paces it
			for (int i = 0; i < inFlight; ++i) {
				const std::optional<ReceivedMessage> reply = client.next(1s);
				if (!reply)
					break;
				a.seen.add("replies came");
				if (reply->payload.size() >= 1000000)
					a.seen.add("replies of megabytes came");
			}
		}
	};
}

Attacker holdsHandshakes(std::size_t count)
{
	return [count](const Attack &a) {
		std::vector<HeldHandshake> held(count);
		std::vector<pollfd> polled(count);
		while (a.going()) {
			for (std::size_t i = 0; i < count; ++i) {
				held[i].keep(a.port);
				polled[i] = held[i].polled();
			}
			poll(polled.data(), polled.size(), 20);
			for (std::size_t i = 0; i < count; ++i)
				if (polled[i].fd >= 0 && polled[i].revents)
					held[i].handle(polled[i].revents, a.seen);
		}
	};
}

Attacker reconnectsWithBadMessages(unsigned perConnection)
{
	return [perConnection](const Attack &a) {
		while (a.going()) {
			SilentClient client;
			if (!client.open(kHost, a.port, 2s)) {
				std::this_thread::sleep_for(100ms); // refused: again soon
				continue;
			}
			a.seen.add("connections");
			for (unsigned i = 0; i < perConnection; ++i)
				client.send_text("no JSON " + std::to_string(i));
			// their replies, so that each was handled before the reset
			for (unsigned i = 0; i < perConnection && client.read_message(2s); ++i)
				a.seen.add("replies came");
			client.reset();
		}
	};
}

Attacker controlFlood(unsigned char opcode)
{
	return [opcode](const Attack &a) {
		SilentClient client;
		if (!client.open(kHost, a.port))
			return;
		repeat(a, [&] {
			const std::size_t sent = opcode == 0x9 ? client.ping_flood(0, 1s, [&] { return !a.going(); })
							       : std::size_t(client.send_control(opcode, ""));
			a.seen.add("frames sent", long(sent));
			return sent > 0;
		});
	};
}

Attacker tricklesMessage(std::size_t rate)
{
	return [rate](const Attack &a) {
		SilentClient client;
		if (!client.open(kHost, a.port) || !client.send_binary_start(1000000, 0))
			return;
		repeat(a, [&] {
			std::this_thread::sleep_for(100ms); // the pace
			const std::size_t part = std::max<std::size_t>(rate / 10, 1);
			if (!client.send_payload(part))
				return false;
			a.seen.add("bytes sent", long(part));
			return true;
		});
	};
}

Attacker sendsOverLongBinary()
{
	return [](const Attack &a) {
		SilentClient client;
		if (!client.open(kHost, a.port) || !client.send_binary_start(kMostBytes + 1, 65536))
			return;
		a.seen.add("bytes sent", 65536);
		repeat(a, [&] {
			if (!client.send_payload(65536))
				return false;
			a.seen.add("bytes sent", 65536);
			return true;
		});
	};
}

Attacker holdsOpen(std::size_t count)
{
	return [count](const Attack &a) {
		std::vector<std::unique_ptr<WsTestClient>> clients;
		for (std::size_t i = 0; i < count; ++i) {
			clients.push_back(std::make_unique<WsTestClient>());
			if (clients.back()->connect(kHost, a.port))
				a.seen.add("clients admitted");
		}
		while (a.going())
			for (auto &client : clients)
				client->next(10ms); // dropped
	};
}

Attacker leaves(Leaving how)
{
	return [how](const Attack &a) {
		const std::string command = unknownCommand(8).text;
		const bool once = how == Leaving::halfClose || how == Leaving::lingersAfterClose;
		do {
			SilentClient client;
			if (how == Leaving::beforeHandshake) {
				if (client.connect(kHost, a.port, 1s)) {
					a.seen.add("connections");
					client.reset();
				}
				std::this_thread::sleep_for(5ms); // a few hundred a second
				continue;
			}
			if (!client.open(kHost, a.port, 2s)) {
				std::this_thread::sleep_for(100ms); // refused: again soon
				continue;
			}
			a.seen.add("connections");
			switch (how) {
			case Leaving::withoutCloseFrame:
				client.send_text(command);
				client.shutdown_send();
				// until the server's end
				for (std::optional<std::size_t> n; (n = client.skip_some(65536, 1s)) && *n > 0;) {
				}
				break;
			case Leaving::reset:
				client.send_text(command);
				break;
			case Leaving::halfClose:
				client.send_text(command);
				client.shutdown_send();
				idle(a);
				break;
			case Leaving::closeHandshake:
				client.send_close(1000);
				client.read_until_close(2s);
				break;
			case Leaving::lingersAfterClose:
				client.send_close(1000);
				repeat(a, [&] { return client.send_text(command); });
				idle(a);
				break;
			case Leaving::beforeHandshake:
				break;
			}
			client.reset();
		} while (a.going() && !once);
	};
}

Attacker together(std::vector<Attacker> attackers)
{
	auto all = std::make_shared<const std::vector<Attacker>>(std::move(attackers));
	return [all](const Attack &a) { runTogether(*all, a); };
}

} // namespace adversary
