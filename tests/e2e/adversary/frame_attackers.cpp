// The attackers that write frames as no library client would (fragments,
// paced payloads) or read at a pace of their own.
#include <algorithm>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "attackers.h"
#include "frame_client.h"

namespace adversary {

namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kOpenWithin{ 5 };

bool isText(const FrameClient::Received &r)
{
	return r.opcode == 0x1;
}

// Reads at rate bytes a second (a tenth of a second's worth at a time)
// until the attack stops or the connection ends.
void readPaced(FrameClient &client, const Attack &a, std::size_t rate, std::size_t &read)
{
	const std::size_t part = std::max<std::size_t>(rate / 10, 1);
	clock::time_point next = clock::now();
	while (a.going() && !client.ended()) {
		client.pump(0ms, part);
		read += part;
		next += 100ms;
		std::this_thread::sleep_until(next); // the pace
	}
}

} // namespace

Attacker sendsThenReadsSlowly(Message message, std::size_t rate, bool afterImage)
{
	auto sent = std::make_shared<const Message>(std::move(message));
	return [sent, rate, afterImage](const Attack &a) {
		FrameClient client;
		if (!client.open(a.port, kOpenWithin, 4096))
			return;
		if (afterImage) {
			const std::string request = R"({"meta":{"command":"open_image"},"param":{"type":"bmp"}})";
			if (!client.send(FrameClient::frame(true, 0x1, request), clock::now() + 5s))
				return;
			bool image = false;
			for (const clock::time_point end = clock::now() + 10s; !image && clock::now() < end;) {
				client.pump(10ms);
				for (const FrameClient::Received &r : client.take())
					image = image || r.opcode == 0x2;
			}
			if (!image)
				return;
			a.seen.add("an image delivered");
		}
		if (!client.send(FrameClient::frame(true, 0x1, sent->text), clock::now() + 30s))
			return;
		// at full speed (a few bytes at a time) past the replies to the
		// victim that came before it, until the large reply begins: on a
		// busy machine after the attack's time, which then goes on
		for (const clock::time_point end = clock::now() + 10s;
		     client.largestBegun() < 1000000 && clock::now() < end;)
			if (!client.pump(10ms, 512))
				return;
		if (client.largestBegun() < 1000000) {
			a.seen.add("the largest message begun (kB)", long(client.largestBegun() / 1000));
			return;
		}
		a.seen.add("a reply of megabytes began to arrive");
		std::size_t read = 0;
		readPaced(client, a, rate, read);
		a.seen.add("bytes read slowly", long(read));
	};
}

Attacker floodsContinuations(std::size_t bytes)
{
	return [bytes](const Attack &a) {
		FrameClient client;
		const clock::time_point start = clock::now();
		if (!client.open(a.port, kOpenWithin))
			return;
		const std::string first = FrameClient::frame(false, 0x1, "[");
		const std::string more = FrameClient::frame(false, 0x0, std::string(bytes, ' '));
		std::string batch;
		for (int i = 0; i < 256; ++i)
			batch += more;
		if (!client.send(first, clock::now() + 5s))
			return;
		std::size_t bytesSent = 0;
		std::size_t offset = 0; // into the batch, where the kernel stopped taking it
		while (a.going() && !client.ended() && !client.closeCode()) {
			const std::size_t sent = client.sendSome(batch.substr(offset));
			bytesSent += sent;
			offset = (offset + sent) % batch.size();
			client.setInFrame(offset % more.size() != 0);
			client.pump(sent ? 0ms : 5ms);
		}
		a.seen.add("frames sent", long(1 + bytesSent / more.size()));
		// the close frame may still be on its way
		for (const clock::time_point end = clock::now() + 1s; !client.closeCode() && clock::now() < end;)
			if (!client.pump(10ms))
				break;
		if (const std::optional<int> code = client.closeCode()) {
			a.seen.add("closed: " + std::to_string(*code) + " \"" + client.closeReason() + "\"");
			if (*code == 1008) {
				a.seen.add("closed 1008");
				// (from the close frame's reading: later than its sending)
				if (clock::now() - start <= 5s)
					a.seen.add("closed 1008 within 5 s");
			}
		}
	};
}

Attacker holdsMessagesOpen(std::size_t count)
{
	return [count](const Attack &a) {
		std::vector<std::unique_ptr<FrameClient>> clients(count);
		const std::string empty = FrameClient::frame(false, 0x0, "");
		while (a.going()) {
			for (std::unique_ptr<FrameClient> &client : clients) {
				if (client && !client->ended() && !client->closeCode()) {
					if (client->send(empty, clock::now() + 1s))
						a.seen.add("empty frames sent");
					client->pump(0ms);
					continue;
				}
				client = std::make_unique<FrameClient>();
				if (client->open(a.port, kOpenWithin) &&
				    client->send(FrameClient::frame(false, 0x1, "["), clock::now() + 1s))
					a.seen.add("messages held open");
			}
			std::this_thread::sleep_for(100ms); // the pace
		}
	};
}

Attacker uploads(std::string name, std::size_t bytes, std::size_t rate, std::chrono::milliseconds delay,
		 std::chrono::seconds answerWithin)
{
	return [name, bytes, rate, delay, answerWithin](const Attack &a) {
		// its slot taken at once, its message begun later
		const clock::time_point begin = clock::now();
		FrameClient client;
		if (!client.open(a.port, kOpenWithin))
			return;
		while (a.going() && clock::now() < begin + delay) {
			client.pump(10ms);
			client.take();
		}
		const clock::time_point start = clock::now();
		// frames of 16 KiB, as a client that answers pings between them
		constexpr std::size_t kFrame = 16 * 1024;
		std::size_t sent = 0;	      // of the payload
		std::string frame;	      // the frame being sent, what is left of it
		std::size_t inFrame = 0;      // payload bytes of that frame
		bool answered = false;
		while (!client.ended() && !client.closeCode()) {
			// what is due by now at the rate (all at full speed); a part
			// the kernel did not take is due still
			const std::size_t due =
				rate ? std::min<std::size_t>(bytes, std::size_t(double(rate) *
										std::chrono::duration<double>(clock::now() - start).count()))
				     : bytes;
			while (a.going() && (!frame.empty() || sent + inFrame < due)) {
				if (frame.empty()) {
					const std::size_t offset = sent + inFrame;
					inFrame = std::min(kFrame, bytes - offset);
					frame = FrameClient::frame(offset + inFrame == bytes, offset == 0 ? 0x2 : 0x0,
								   std::string(inFrame, 'u'));
				}
				const std::size_t taken = client.sendSome(frame);
				frame.erase(0, taken);
				client.setInFrame(!frame.empty());
				if (!frame.empty())
					break; // the kernel's buffer is full
				const bool before = sent >= 65536;
				sent += inFrame;
				inFrame = 0;
				if (!before && sent >= 65536)
					a.seen.add(name + " sending");
				if (sent == bytes)
					a.seen.add(name + " sent whole");
			}
			client.pump(rate ? 10ms : 1ms);
			// (every reply goes to every client: one before its last
			// byte went out is another's)
			for (const FrameClient::Received &r : client.take())
				if (isText(r) && r.payload.find("\"<binary>\"") != std::string::npos && !answered &&
				    sent == bytes) {
					answered = true;
					a.seen.add(name + " answered");
					if (clock::now() - start <= answerWithin)
						a.seen.add(name + " answered within " + std::to_string(answerWithin.count()) +
							   " s");
				}
			if (!a.going() && (answered || sent < bytes || clock::now() > start + answerWithin))
				break;
		}
		if (client.closeCode())
			a.seen.add(name + " closed: " + std::to_string(*client.closeCode()) + " \"" + client.closeReason() +
				   "\"");
	};
}

Attacker viewsLive()
{
	return [](const Attack &a) {
		FrameClient client;
		if (!client.open(a.port, kOpenWithin))
			return;
		const std::string request = FrameClient::frame(
			true, 0x1, nlohmann::json({ { "meta", { { "command", "open_image" } } }, { "param", { { "type", "bmp" } } } })
					   .dump());
		while (a.going() && !client.ended()) {
			client.send(request, clock::now() + 1s);
			// its image, or another request after a while
			bool image = false;
			for (const clock::time_point end = clock::now() + 1s; a.going() && !image && clock::now() < end;) {
				client.pump(10ms);
				for (const FrameClient::Received &r : client.take())
					image = image || r.opcode == 0x2;
			}
			if (image)
				a.seen.add("images to the live view");
		}
	};
}

Attacker watchesImagesSlowly(std::size_t rate)
{
	return [rate](const Attack &a) {
		FrameClient client;
		if (!client.open(a.port, kOpenWithin, 8192))
			return;
		std::size_t read = 0;
		if (rate)
			readPaced(client, a, rate, read);
		else
			while (a.going())
				std::this_thread::sleep_for(20ms);
		// what the server queued for it: until no image came for 2 s (the
		// victim's replies go on coming)
		long images = 0;
		for (clock::time_point quiet = clock::now() + 2s, end = clock::now() + 30s;
		     clock::now() < quiet && clock::now() < end;) {
			if (!client.pump(50ms))
				break;
			for (const FrameClient::Received &r : client.take())
				if (r.opcode == 0x2) {
					quiet = clock::now() + 2s;
					images++;
				}
		}
		a.seen.add("images to the slow reader", images);
	};
}

Attacker closesDuringParse(unsigned rounds, std::size_t bytes)
{
	auto text = std::make_shared<const std::string>(
		FrameClient::frame(true, 0x1, R"({"meta":{"command":"closes"},"param":[)" +
						      [&] {
							      std::string zeros;
							      zeros.reserve(bytes);
							      while (zeros.size() + 64 < bytes)
								      zeros += "0,";
							      return zeros;
						      }() + "0]}"));
	return [text, rounds](const Attack &a) {
		for (unsigned i = 0; i < rounds && a.going(); ++i) {
			FrameClient client;
			if (!client.open(a.port, kOpenWithin) || !client.send(*text, clock::now() + 10s))
				continue;
			client.reset();
			a.seen.add("rounds");
			std::this_thread::sleep_for(50ms);
		}
	};
}

} // namespace adversary
