#include "victim.h"

#include <algorithm>
#include <deque>

#include <nlohmann/json.hpp>

#include "undo_escape_table.h"
#include "waiting_reply.h"
#include "ws_test_client.h"

namespace adversary {

namespace {

// Its command's reply is a few hundred bytes: a larger message is someone
// else's, and is not parsed.
constexpr std::size_t kLargestOwnReply = 64 * 1024;

std::chrono::milliseconds since(Victim::clock::time_point t)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(Victim::clock::now() - t);
}

} // namespace

Victim::Victim(unsigned short port) : client_(std::make_unique<WsTestClient>())
{
	result_.admitted = client_->connect("127.0.0.1", port);
	if (result_.admitted)
		thread_ = std::thread([this] { run(); });
}

Victim::~Victim()
{
	stop(std::chrono::milliseconds(0));
}

Victim::Result Victim::stop(std::chrono::milliseconds grace)
{
	if (thread_.joinable()) {
		grace_ = grace;
		stopping_ = true;
		thread_.join();
	}
	client_->close();
	return result_;
}

bool Victim::isOwnReply(const std::string &payload) const
{
	if (payload.size() > kLargestOwnReply)
		return false;
	const nlohmann::json reply = nlohmann::json::parse(undo_escape_table(payload), nullptr, false);
	if (!reply.is_object() || !reply.contains("meta") || !reply["meta"].is_object())
		return false;
	return reply["meta"].value("command", nlohmann::json()) == command && !is_waiting_reply(reply);
}

// One loop: a request every 100 ms, and between them every message that
// came, until it stops and its last replies are in (or overdue).
void Victim::run()
{
	const std::string request = nlohmann::json({ { "meta", { { "command", command } } } }).dump();
	std::deque<clock::time_point> pending;
	clock::time_point next = clock::now(), last = next;
	for (;;) {
		const bool sending = !stopping_;
		if (!sending && (pending.empty() || since(last) > grace_))
			break;
		if (sending && clock::now() >= next) {
			last = clock::now();
			pending.push_back(last);
			client_->send_text(request);
			result_.sent++;
			next += every;
			if (next < clock::now()) // it fell behind: no burst to catch up
				next = clock::now() + every;
		}
		if (std::optional<int> code = client_->wait_closed(std::chrono::milliseconds(0))) {
			result_.closed = true;
			result_.closeCode = *code;
			result_.closeReason = client_->close_reason();
			break;
		}
		const auto wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(next - clock::now()),
					     std::chrono::milliseconds(1), std::chrono::milliseconds(20));
		std::optional<ReceivedMessage> message = client_->next(wait);
		if (message && message->binary)
			result_.images++;
		if (!message || message->binary || pending.empty() || !isOwnReply(message->payload))
			continue;
		result_.worst = std::max(result_.worst, since(pending.front()));
		result_.answered++;
		pending.pop_front();
	}
	if (!pending.empty())
		result_.worst = std::max(result_.worst, since(pending.front()));
}

} // namespace adversary
