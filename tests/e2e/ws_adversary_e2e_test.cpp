// The websocket server of the real image processing manager (online, the
// sample program, against the simulated FPGA) under attack: one camera for
// the whole table of attackers, each run for a few seconds beside a victim
// client (see adversary/row_runner.h for what every row checks). The rows
// that judge memory most are ws_adversary_memory_e2e_test's.
#include "adversary/row_runner.h"

namespace {

using namespace adversary;
using std::chrono::seconds;

// The manager's peak less than 160 MB above where the row began, and back
// within 32 MB of it within 10 s of the attack's end.
const MemoryBounds kBounds{ 160 * 1024, 32 * 1024 };

// A command not in the table whose text is a byte longer than 64 KiB.
Message justOver64KiB(const std::string &name)
{
	// The call with length 0 measures what longString puts around the string for this name, so a
	// longer name or a changed envelope needs no new constant. Were that 40 bytes, the string
	// would get 65537 - 40 = 65497 characters and the whole text 65537 bytes, one past 64 KiB. The
	// subtraction is unsigned, so the surrounding text must itself stay below that size or the
	// length wraps round.
	const std::size_t around = longString(name, 0).text.size();
	return longString(name, 64 * 1024 + 1 - around);
}

// Each row carries a lambda that builds its attackers, not the attackers themselves, so filling
// the table connects nobody and sends nothing. The first row has no attacker at all: if the
// victim's checks fail there, the cause is not an attack. The texts in the expectations have to
// match the names the attackers count under, so rename both together.
const std::vector<Row> &rows()
{
	// Built on the first call and kept until the program ends, which keeps the returned reference
	// valid. The entries are filled by position: a row that needs one of the later flags must also
	// spell out the duration and flags before it.
	static const std::vector<Row> table = {
		{ "nobody but the victim", [] { return together({}); } },
		// replies that quote the client
		{ "an unknown command with an 8 MB name, read at full speed",
		  [] { return sendsThenReads({ unknownCommand(8000000) }); },
		  { { "replies came" } } },
		{ "an 8 MB bad token", [] { return sendsThenReads({ unterminatedString(8000000) }); },
		  { { "replies came" } } },
		// images (about ten a second, every one to every client) beside a
		// live view
		{ "an image stream to a client reading nothing",
		  [] { return together({ viewsLive(), watchesImagesSlowly(0) }); },
		  { { "images to the live view", 10 }, { kVictimImages, 10 }, promise("images to the slow reader", 0, 3) },
		  seconds(5), false, true },
		{ "an image stream to a client reading 20 kB/s",
		  [] { return together({ viewsLive(), watchesImagesSlowly(20000) }); },
		  { { "images to the live view", 10 }, { kVictimImages, 10 }, promise("images to the slow reader", 0, 3) },
		  seconds(5), false, true },
		// slow readers
		{ "a document of 2 MB read at 2000 B/s",
		  [] { return sendsThenReadsSlowly(documentMerge(2000000), 2000); },
		  { { "a reply of megabytes began to arrive" } } },
		{ "pixel values of a million points read at 2000 B/s",
		  [] { return sendsThenReadsSlowly(pixelValues(1000000), 2000, true); },
		  { { "an image delivered" }, { "a reply of megabytes began to arrive" } }, seconds(4), false, true },
		{ "large replies flooded and read at full speed",
		  [] { return floodsReading(documentMerge(1000000).text); },
		  { { "replies of megabytes came", 2 } } },
		{ "commands flooded without reading", [] { return floodsWithoutReading(unknownCommand(16).text); },
		  { { "messages sent", 100 } } },
		// admission
		{ "16 opening handshakes held, each reconnected as it is cut", [] { return holdsHandshakes(16); },
		  { { "handshakes begun", 16 } } },
		{ "20 opening handshakes held, each reconnected as it is cut", [] { return holdsHandshakes(20); },
		  { { "handshakes begun", 20 } } },
		{ "100 opening handshakes held, each reconnected as it is cut", [] { return holdsHandshakes(100); },
		  { { "handshakes begun", 100 } } },
		{ "three idle clients hold the slots", [] { return holdsOpen(3); }, { { "clients admitted", 3, 3 } },
		  seconds(3), true },
		// the log
		{ "reconnecting after every 6 bad messages", [] { return reconnectsWithBadMessages(6); },
		  { { "connections", 2 }, { "replies came", 12 } } },
		{ "unknown commands flooded on one connection", [] { return floodsReading(unknownCommand(1500).text); },
		  { { "replies came", 50 } } },
		{ "failed commands flooded on one connection", [] { return floodsReading(failedCommand(1500).text); },
		  { { "replies came", 50 } } },
		{ "binary data nobody announced, flooded", [] { return floodsReading(std::string(1500, 'b'), true); },
		  { { "replies came", 50 } } },
		{ "open_image with a bad JPEG quality, flooded", [] { return floodsReading(badJpegQuality().text); },
		  { { "replies came", 50 } } },
		// frames: control frames, fragments, paces
		{ "a ping flood", [] { return controlFlood(0x9); }, { { "frames sent", 1000 } } },
		{ "a pong flood", [] { return controlFlood(0xA); }, { { "frames sent", 1000 } } },
		{ "empty continuation frames at full speed", [] { return floodsContinuations(0); },
		  { { "frames sent", 1000 }, promise("closed 1008 within 5 s") }, seconds(7) },
		{ "small continuation frames at full speed", [] { return floodsContinuations(1); },
		  { { "frames sent", 1000 }, promise("closed 1008") }, seconds(8) },
		{ "texts just over 64 KiB sent at the message pace by three clients",
		  [] {
			  // The three names are equally long, so the three texts are the same size and differ
			  // only in the name. Only the text of each message is handed on, as floodsReading
			  // takes a string and sends it over and over.
			  return together({ floodsReading(justOver64KiB("pace-a").text),
					    floodsReading(justOver64KiB("pace-b").text),
					    floodsReading(justOver64KiB("pace-c").text) });
		  },
		  { { "replies came", 30 } }, seconds(3), true },
		{ "a message trickled at 100 B/s", [] { return tricklesMessage(100); }, { { "bytes sent", 200 } } },
		{ "an over-long binary message, sent on after the refusal", [] { return sendsOverLongBinary(); },
		  { { "bytes sent", 2 * 65536 } } },
		// uploads beside others
		{ "a slow honest upload of 3 MB at 50 kB/s, two 32 MB senders at 110 kB/s after it",
		  [] {
			  // At 50 kB/s the 3 MB need 60 s, which is why this row gets 66 s instead of a few. A
			  // 32 MB sender at 110 kB/s would need about 290 s, so neither can finish its message
			  // while the row runs. Both senders share one name, and the expectation of 2 under
			  // that name covers the pair.
			  return together({ uploads("the upload", 3000000, 50000, std::chrono::milliseconds(0), seconds(75)),
					    uploads("a 32 MB sender", 32000000, 110000, seconds(2), seconds(10)),
					    uploads("a 32 MB sender", 32000000, 110000, seconds(2), seconds(10)) });
		  },
		  { { "a 32 MB sender sending", 2 }, { "the upload sending" }, promise("the upload sent whole"),
		    promise("the upload answered") },
		  seconds(66), true },
		{ "a 2 MB upload at full speed beside two slow 32 MB senders",
		  [] {
			  // Here the order is turned round: the slow senders start at once and the upload a
			  // second later, so it arrives while both are in the middle of a message. In the
			  // row's 12 s each sender gets through about 1.3 MB of its 32 MB. A rate of 0 means
			  // no pacing.
			  return together({ uploads("a 32 MB sender", 32000000, 110000, std::chrono::milliseconds(0),
						    seconds(10)),
					    uploads("a 32 MB sender", 32000000, 110000, std::chrono::milliseconds(0),
						    seconds(10)),
					    uploads("the upload", 2000000, 0, seconds(1), seconds(10)) });
		  },
		  { { "a 32 MB sender sending", 2 }, { "the upload sending" }, promise("the upload answered within 10 s") },
		  seconds(12), true },
		{ "a 2 MB upload at full speed beside two clients holding messages open with empty frames",
		  [] {
			  // The upload is the same as in the row above, with the same delay and the same
			  // promise. Only its neighbours differ: they keep their messages unfinished with
			  // frames that carry no data, so a limit that counts bytes alone would not notice
			  // them.
			  return together(
				  { holdsMessagesOpen(2), uploads("the upload", 2000000, 0, seconds(1), seconds(10)) });
		  },
		  { { "messages held open", 2 }, { "empty frames sent", 10 }, { "the upload sending" },
		    promise("the upload answered within 10 s") },
		  seconds(12), true },
		// ways of leaving
		{ "connections closed without a close frame", [] { return leaves(Leaving::withoutCloseFrame); },
		  { { "connections", 5 } } },
		{ "connections reset", [] { return leaves(Leaving::reset); }, { { "connections", 5 } } },
		{ "a half-closed connection", [] { return leaves(Leaving::halfClose); }, { { "connections", 1 } } },
		{ "connections opened and closed before their handshake",
		  [] { return leaves(Leaving::beforeHandshake); }, { { "connections", 5 } } },
		{ "connections opened and closed with a close handshake", [] { return leaves(Leaving::closeHandshake); },
		  { { "connections", 5 } } },
		{ "a client that lingers after its close, sending on", [] { return leaves(Leaving::lingersAfterClose); },
		  { { "connections", 1 } } },
		// several at once
		{ "a slow reader, a flooder and 16 handshake holders at once",
		  [] {
			  // The same attackers with the same arguments have rows of their own above, and the
			  // counts of 100 messages and 16 handshakes are those rows' counts. A failure here
			  // alone therefore points to the combination.
			  return together({ sendsThenReadsSlowly(documentMerge(2000000), 2000),
					    floodsWithoutReading(unknownCommand(16).text), holdsHandshakes(16) });
		  },
		  { { "a reply of megabytes began to arrive" }, { "messages sent", 100 }, { "handshakes begun", 16 } } },
		{ "a log flooder, a command flooder and connect cycles at once",
		  [] {
			  // Two of these attackers count under "connections" and two under "replies came", as
			  // their own rows show, so these expectations do not tell which of them did the work.
			  return together({ reconnectsWithBadMessages(6), floodsReading(unknownCommand(1500).text),
					    leaves(Leaving::beforeHandshake) });
		  },
		  { { "connections", 5 }, { "replies came", 50 } } },
	};
	return table;
}

// Adds nothing to the fixture but a suite name, by which a test filter can pick these rows apart
// from the memory rows.
class WsAdversaryRows : public WsAdversary {};

// GoogleTest sets the fixture up anew for every TEST_F, so a single test for the whole table is
// what lets the rows share one camera. What a row leaves behind is still there when the next
// begins.
TEST_F(WsAdversaryRows, NoAttackerDelaysOthersRepliesKeepsNewcomersOutOrBloatsMemoryOrLog)
{
	// ZOQ_ADVERSARY_ROWS="text|other" runs only the rows whose names hold one
	runRows(rows(), kBounds);
}

} // namespace
