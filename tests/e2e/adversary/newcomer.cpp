#include "newcomer.h"

#include <algorithm>
#include <thread>

#include "silent_client.h"

namespace adversary {

namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The status of one opening handshake; empty when it got no answer in time.
std::string tryOnce(SilentClient &client, unsigned short port, const std::string &from, clock::time_point end)
{
	const auto left = [end] {
		return std::max(std::chrono::duration_cast<milliseconds>(end - clock::now()), milliseconds(1));
	};
	if (!client.connect("127.0.0.1", port, left(), from))
		return {};
	const std::optional<std::string> head = client.request(SilentClient::opening_request("127.0.0.1", port), left());
	return head && head->size() >= 12 ? head->substr(9, 3) : std::string();
}

// Its slot free again before the next newcomer comes.
void leave(SilentClient &client)
{
	client.send_close(1000);
	client.read_until_close(std::chrono::seconds(2));
	for (std::optional<std::size_t> n; (n = client.skip_some(4096, std::chrono::seconds(1))) && *n > 0;) {
	}
}

} // namespace

Admission arrive(unsigned short port, const std::string &from, bool firstAnswer, milliseconds giveUp)
{
	const clock::time_point start = clock::now(), end = start + giveUp;
	Admission admission;
	for (;;) {
		const clock::time_point tried = clock::now();
		SilentClient client;
		admission.status = tryOnce(client, port, from, end);
		admission.time = std::chrono::duration_cast<milliseconds>(clock::now() - start);
		if (admission.status == "101")
			leave(client);
		if (admission.status != "503" || firstAnswer || clock::now() >= end)
			return admission;
		std::this_thread::sleep_until(tried + milliseconds(100)); // again soon, not in a tight loop
	}
}

} // namespace adversary
