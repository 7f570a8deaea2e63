// The attackers that send commands the program takes, and judge the
// replies' contents.
#include <memory>
#include <optional>

#include "attackers.h"
#include "undo_escape_table.h"
#include "waiting_reply.h"
#include "ws_test_client.h"

namespace adversary {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

constexpr unsigned kDocumentError = 77651;

// The next reply holding part (every reply goes to every client), parsed,
// past the waiting replies an image run may cause; none within the time or
// when it does not parse.
std::optional<json> replyTo(WsTestClient &client, const std::string &part, std::chrono::seconds within)
{
	// The closed check ends the wait as soon as the connection is gone, so a dropped client does
	// not cost the caller the full time. Each next() waits at most 100 ms, which bounds how late
	// the deadline is noticed.
	const clock::time_point end = clock::now() + within;
	while (clock::now() < end && !client.wait_closed(0ms)) {
		const std::optional<ReceivedMessage> m = client.next(100ms);
		if (!m || m->binary || m->payload.find(part) == std::string::npos)
			continue;
		// With exceptions off, a reply that does not parse becomes a discarded value, and the loop
		// goes on to the next message.
		const json reply = json::parse(undo_escape_table(m->payload), nullptr, false);
		if (!reply.is_discarded() && !is_waiting_reply(reply))
			return reply;
	}
	return std::nullopt;
}

// Takes param by value, so the function name is added to a copy. The reply is found by its raw
// text, without a space after the colon, and another client's document reply would match as well.
std::optional<json> document(WsTestClient &client, json param)
{
	param["function"] = "Blobs";
	client.send_text(json({ { "meta", { { "command", "document" } } }, { "param", param } }).dump());
	return replyTo(client, R"("command":"document")", 60s);
}

// 0 stands for no reply as well as for a reply without an integer errorId, so a caller testing for
// success must also check that a reply came.
unsigned errorId(const std::optional<json> &reply)
{
	const json id = reply ? reply->value(json::json_pointer("/meta/errorId"), json()) : json();
	return id.is_number_integer() ? id.get<unsigned>() : 0u;
}

// Keeps reading so that replies to other clients do not pile up unread on this connection. The 20
// ms wait lets it notice the stop soon.
void holdUntilStopped(WsTestClient &client, const Attack &a)
{
	while (a.going() && !client.wait_closed(0ms))
		client.next(20ms); // dropped
}

} // namespace

Attacker growsDocument()
{
	return [](const Attack &a) {
		WsTestClient client;
		if (!client.connect("127.0.0.1", a.port))
			return;
		const std::string page(1000000, 'd');
		const std::optional<json> merged = document(client, { { "merge", { { "page", page } } } });
		if (merged && errorId(merged) == 0 && merged->value(json::json_pointer("/param/page"), json()) == page)
			a.seen.add("1 MB document merged");
		// Each copy takes in the copies made before it, so the document would double every time:
		// from 1 MB to 2, 4, 8 and then 16 MB.
		json copies = json::array();
		for (int i = 1; i <= 4; ++i)
			copies.push_back({ { "op", "copy" }, { "from", "" }, { "path", "/copy" + std::to_string(i) } });
		const std::optional<json> patched = document(client, { { "patch", copies } });
		if (errorId(patched) == kDocumentError)
			a.seen.add("the patch refused with the document error");
		const std::optional<json> read = document(client, json::object());
		// The page must be unchanged and copy1 absent: a patch applied in part before its refusal
		// would leave copy1 behind.
		if (read && errorId(read) == 0 && read->value(json::json_pointer("/param/page"), json()) == page &&
		    !read->contains(json::json_pointer("/param/copy1")))
			a.seen.add("the document read back as merged");
		holdUntilStopped(client, a);
	};
}

Attacker asks(Message message, std::string named, std::function<bool(const json &)> good)
{
	// Copies of the returned function share this one message instead of each duplicating its text.
	auto sent = std::make_shared<const Message>(std::move(message));
	return [sent, named, good](const Attack &a) {
		WsTestClient client;
		if (!client.connect("127.0.0.1", a.port))
			return;
		// the program's input block holds an image to ask about
		client.send_text(R"({"meta":{"command":"open_image"},"param":{"type":"bmp"}})");
		bool image = false;
		for (const clock::time_point end = clock::now() + 10s; !image && clock::now() < end;) {
			const std::optional<ReceivedMessage> m = client.next(100ms);
			image = m && m->binary;
		}
		if (!image)
			return;
		a.seen.add("an image delivered");
		client.send_text(sent->text);
		if (const std::optional<json> reply = replyTo(client, sent->reply, 60s)) {
			a.seen.add("replies came");
			if (good(*reply))
				a.seen.add(named);
			else
				a.seen.add("a reply not so: " + reply->value("meta", json()).dump().substr(0, 200));
		}
		holdUntilStopped(client, a);
	};
}

} // namespace adversary
