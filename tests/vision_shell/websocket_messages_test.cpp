// What the server makes of a client's text, and how replies are written.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "bounded_json.h"
#include "client_text.h"
#include "memory_return.h"
#include "shell_fixture.h"
#include "thread_clock.h"
#include "websocket_messages.h"

using nlohmann::json;

namespace {

// Seconds to do the work and free what it made.
template <class Work>
double seconds_to(const Work& work)
{
	const double start = thread_cpu_seconds();
	work();
	return thread_cpu_seconds() - start;
}

// The processor time of classify_text_message(*text) on a thread of its
// own; none, with a failure that says why, once that passes limit seconds
// or when the thread's clock cannot be read (then nothing bounds the
// wait). A parse cannot be stopped: the thread is left to finish with the
// text it shares, and ends with the test's process at the latest.
std::optional<double> classify_seconds_within(std::shared_ptr<const std::string> text, double limit)
{
	struct Outcome {
		std::atomic<bool> done{false};
		double seconds = 0;
	};
	auto outcome = std::make_shared<Outcome>();
	std::thread parse([text, outcome] {
		outcome->seconds = seconds_to([&] { classify_text_message(*text); });
		outcome->done = true;
	});
	clockid_t clock{};
	if (pthread_getcpuclockid(parse.native_handle(), &clock) != 0) {
		parse.detach();
		ADD_FAILURE() << "the parse thread's processor clock cannot be read";
		return std::nullopt;
	}
	for (timespec used{}; !outcome->done; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
		// (the clock of a thread that has just ended reads as none)
		if (clock_gettime(clock, &used) == 0 && seconds_of(used) > limit) {
			parse.detach();
			ADD_FAILURE() << text->size() << " bytes took more than " << limit << " s";
			return std::nullopt;
		}
	}
	parse.join();
	return outcome->seconds;
}

const std::string command_head = R"({"meta":{"command":"get_pixel_values"},"param":)";

// The command with a parameter of [piece,piece,...], as many pieces as
// make it bytes long or, with bytes 0, times pieces; each "#" in a piece
// becomes the piece's place modulo 2592, as a pixel's coordinate.
std::string command_of(const std::string& piece, std::size_t bytes, std::size_t times = 0)
{
	std::string text = command_head + "[";
	text.reserve(bytes ? bytes : times * (piece.size() + 4));
	const bool numbered = piece.find('#') != std::string::npos;
	std::string one = piece;
	for (std::size_t i = 0; times ? i < times : true; i++) {
		if (numbered) {
			one.clear();
			for (char c : piece)
				one += c == '#' ? std::to_string(i % 2592) : std::string(1, c);
		}
		if (bytes && text.size() + one.size() + 3 > bytes)
			break;
		if (i)
			text += ',';
		text += one;
	}
	if (bytes)
		text.append(bytes - text.size() - 2, ' ');
	return text + "]}";
}

} // namespace

TEST(WebsocketMessages, EscapeTableDoublesBackslashesAndSpellsOutLineEndsAndTabs)
{
	struct Case {
		std::string in, out;
	};
	const Case cases[] = {
		{"", ""},
		{"plain", "plain"},
		{"\\", "\\\\"},
		{"a\\\\b", "a\\\\\\\\b"},
		{"\n\r\t", "\\n\\r\\t"},
		// The backslash of an escaped line end is doubled first.
		{"\\n\n", "\\\\n\\n"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(escape_string(c.in), c.out) << c.in;
}

TEST(WebsocketMessages, TextIsSortedIntoCommandsCloseRequestsDroppedControlsAndErrors)
{
	using Kind = TextMessage::Kind;
	struct Case {
		std::string text;
		Kind kind;
	};
	const Case cases[] = {
		{R"({"meta":{"command":"get_state"},"param":{}})", Kind::json},
		{R"([1,2])", Kind::json},
		{R"("meta")", Kind::json},
		{R"({"meta":"control"})", Kind::json},
		{R"({"meta":{"controls":"shutdown"}})", Kind::json},
		{R"({"meta":{"control":"shutdown"}})", Kind::close_request},
		{R"({"meta":{"control":"requestClose","command":"x"}})", Kind::close_request},
		{R"({"meta":{"control":"start websocket mode","offline":true}})", Kind::dropped},
		{R"({"meta":{"control":"Shutdown"}})", Kind::dropped},
		{R"({"meta":{"control":["shutdown"]}})", Kind::dropped},
		{R"({"meta":{"control":null}})", Kind::dropped},
		{"{", Kind::unparseable},
		{"", Kind::unparseable},
		{"1e999", Kind::unparseable},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.text.substr(0, 60));
		TextMessage message = classify_text_message(c.text);
		EXPECT_EQ(message.kind, c.kind);
		if (c.kind == Kind::json) {
			EXPECT_EQ(message.value, json::parse(c.text));
		}
		if (c.kind == Kind::unparseable) {
			EXPECT_FALSE(message.error.empty());
		}
	}
}

// The bounds themselves are tried in bounded_json_test.cpp.
TEST(WebsocketMessages, TextNestedDeeperThan512LevelsIsRefusedSayingSo)
{
	const std::string command = R"({"meta":{"command":"get_state"},"param":)";
	for (const std::string& text : {std::string(513, '[') + std::string(513, ']'),
					command + std::string(512, '[') + std::string(512, ']') + "}",
					command + std::string(600, '[')}) {
		SCOPED_TRACE(text.substr(0, 60));
		TextMessage message = classify_text_message(text);
		EXPECT_EQ(message.kind, TextMessage::Kind::refused);
		EXPECT_EQ(message.error, "nesting deeper than 512 levels");
		EXPECT_EQ(refusal_reply(message.error),
			  R"({"meta":{"error":1,"errorId":77733,"errorString":"message refused: nesting deeper than 512 levels"}})");
	}
	EXPECT_EQ(classify_text_message(std::string(512, '[') + std::string(512, ']')).kind, TextMessage::Kind::json);
}

TEST(WebsocketMessages, ParseErrorReplyStaysValidWhenTheParserCutsACharacter)
{
	TextMessage message = classify_text_message("tru\xc3\xa9");
	ASSERT_EQ(message.kind, TextMessage::Kind::unparseable);
	// The parser's own text ends inside a character: a plain dump fails.
	EXPECT_THROW(json(message.error).dump(), json::type_error);

	std::string reply = parse_error_reply(message.error);
	json value = json::parse(reply);
	EXPECT_EQ(value["meta"]["error"], 1);
	EXPECT_EQ(value["meta"]["errorId"], 77733);
	EXPECT_NE(value["meta"]["errorString"].get<std::string>().find("tru\xef\xbf\xbd"), std::string::npos);
	EXPECT_EQ(reply.find('\n'), std::string::npos);
}

TEST(WebsocketMessages, RepliesAreCompactSortedUnescapedUnicodeThenEscaped)
{
	json reply = {{"meta", {{"command", "x"}, {"active", 0}}}, {"param", {{"name", "Größe"}, {"raw", "\xff"}}}};
	EXPECT_EQ(reply_text(reply),
		  R"({"meta":{"active":0,"command":"x"},"param":{"name":"Größe","raw":")"
		  "\xef\xbf\xbd"
		  R"("}})");
	EXPECT_EQ(reply_text(json("a\\b\n")), R"("a\\\\b\\n")");
}

TEST(WebsocketMessages, QuotedClientTextIsCutAtACharacterBoundaryWithAMarker)
{
	EXPECT_EQ(quote_client_text(std::string(256, 'a')), std::string(256, 'a'));
	EXPECT_EQ(quote_client_text(std::string(300, 'a')), std::string(256, 'a') + " ... [300 bytes]");
	// "é" takes bytes 255 and 256: the cut falls before it.
	std::string text = std::string(255, 'a') + "\xc3\xa9" + std::string(50, 'b');
	EXPECT_EQ(quote_client_text(text), std::string(255, 'a') + " ... [307 bytes]");
}

namespace {

// A text made when its case comes, what it is, and for a taken one how
// many elements its parameter has (0: one per comma, of which the head
// holds one); for a refused one the reason.
struct BoundCase {
	const char* name;
	std::function<std::string()> text;
	TextMessage::Kind kind;
	std::string error = "";
	std::size_t elements = 0;
};

void expect_classified(const std::vector<BoundCase>& cases)
{
	using Kind = TextMessage::Kind;
	for (const BoundCase& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string text = c.text();
		TextMessage message = classify_text_message(text);
		EXPECT_EQ(message.kind, c.kind) << message.error;
		if (c.kind == Kind::json) {
			ASSERT_TRUE(message.value["param"].is_array());
			EXPECT_EQ(message.value["param"].size(),
				  c.elements ? c.elements : std::size_t(std::count(text.begin(), text.end(), ',')));
		}
		if (c.kind == Kind::refused) {
			EXPECT_EQ(message.error, c.error);
		}
		if (c.kind == Kind::unparseable) {
			EXPECT_NE(message.error.find("number overflow"), std::string::npos) << message.error;
			EXPECT_LT(parse_error_reply(message.error).size(), 1000u);
		}
		dismantle(std::move(message.value));
	}
}

} // namespace

// The texts are of tens of megabytes, their values of about a hundred.
#ifdef ZOQ_EMULATED
#define SKIP_TENS_OF_MEGABYTES() GTEST_SKIP() << "texts of tens of megabytes take minutes under the emulator"
#else
#define SKIP_TENS_OF_MEGABYTES() static_cast<void>(0)
#endif

// "get_pixel_values" as the command takes its points: {"x":[...],"y":[...]}.
std::string pixel_values_of(std::size_t points)
{
	std::string xs;
	std::string ys;
	for (std::size_t i = 0; i < points; i++) {
		const char* comma = i ? "," : "";
		xs += comma + std::to_string(i % 2592);
		ys += comma + std::to_string(i / 2592 % 1944);
	}
	return command_head + R"({"x":[)" + xs + R"(],"y":[)" + ys + "]}}";
}

// Up to the bounds, in the shapes commands take: "get_pixel_values" for a
// million points, the longest text of numbers within the value's bound,
// and a short text that takes far more than its length, within the
// stretch.
TEST(WebsocketMessages, NumbersAndPointsAreTakenUpToTheirBound)
{
	SKIP_TENS_OF_MEGABYTES();
	using Kind = TextMessage::Kind;
	{
		SCOPED_TRACE("a million points");
		TextMessage message = classify_text_message(pixel_values_of(1000000));
		ASSERT_EQ(message.kind, Kind::json) << message.error;
		EXPECT_EQ(message.value["param"]["x"].size(), 1000000u);
		EXPECT_EQ(message.value["param"]["y"].size(), 1000000u);
		EXPECT_EQ(message.value["param"]["y"][999999], 999999 / 2592 % 1944);
		dismantle(std::move(message.value));
	}
	expect_classified({
		{"a million numbers", [] { return command_of("1234567", 0, 1000000); }, Kind::json, "", 1000000},
		{"a text of {} within the stretch", [] { return command_of("{}", 0, 40000); }, Kind::json, "", 40000},
	});
}

// Past each bound, in the shapes that blow up: refused or not JSON,
// saying why.
TEST(WebsocketMessages, TextsPastABoundAreRefusedOrNotJsonSayingWhy)
{
	SKIP_TENS_OF_MEGABYTES();
	using Kind = TextMessage::Kind;
	const std::string objects = command_of("{}", 0, 500000);
	expect_classified({
		{"half a million {}", [&] { return objects; }, Kind::refused,
		 "value would take more than " + std::to_string(message_value_bytes_allowed(objects.size())) + " bytes"},
		{"the longest text of []", [] { return command_of("[]", max_text_message); }, Kind::refused,
		 "value would take more than " + std::to_string(max_message_value_bytes) + " bytes"},
		{"the longest text of numbers", [] { return command_of("1234567", max_text_message); }, Kind::refused,
		 "value would take more than " + std::to_string(max_message_value_bytes) + " bytes"},
		{"a byte too long",
		 [] { return command_head + "0" + std::string(max_text_message - command_head.size() - 1, ' ') + "}"; },
		 Kind::refused, "longer than 32000000 bytes"},
		{"an 8 MB number", [] { return command_head + "1" + std::string(8000000, '0') + "}"; }, Kind::refused,
		 "a number longer than 4096 characters"},
		{"a number too large for a double", [] { return command_head + "1" + std::string(400, '0') + "}"; },
		 Kind::unparseable},
		{"a 9 MB string", [] { return command_head + '"' + std::string(9000000, 's') + "\"}"; }, Kind::refused,
		 "a string longer than 8388608 bytes"},
		{"513 levels", [] { return command_head + std::string(513, '[') + std::string(513, ']') + "}"; },
		 Kind::refused, "nesting deeper than 512 levels"},
	});
}

namespace {

// While it lives, freed memory stays in the heap for the next value: no
// block is mapped on its own below the largest threshold glibc allows, and
// the top of the heap is never given back. Then the server's thresholds
// again, as any server started in this process sets them.
class HeapKeepsFreedMemory {
public:
	HeapKeepsFreedMemory()
	{
#if defined(__GLIBC__)
		mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
		mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
	}
	~HeapKeepsFreedMemory() { MemoryReturn::set_thresholds(); }
	HeapKeepsFreedMemory(const HeapKeepsFreedMemory&) = delete;
	HeapKeepsFreedMemory& operator=(const HeapKeepsFreedMemory&) = delete;
};

} // namespace

// Five thousand and forty thousand empty objects: a parse that looks
// through the parent array after every object grows with the square of
// their number. A value of megabytes freed may go back to the system, and
// the next one takes it again a page fault at a time, while a small value
// is served from what the heap kept: on a machine where a fault is slow,
// that step alone made eight times the objects take twenty to forty times
// as long, nlohmann::json::parse as much as this parse, and hid a parse in
// the square of the length. So the heap keeps what is freed while they are
// timed, and the time is judged against nlohmann::json::parse of the same
// texts, which makes the same value from the same allocations. Processor
// time, the best of rounds taken in turns, and rounds judged as they come
// keep a busy machine from deciding. A parse that takes four times the
// slowest that passes, by the library's parse of the same text just
// before (and at least 50 ms), ends the test at once: in the square of
// the length, the large text alone takes half a minute in a sanitized
// build.
TEST(WebsocketMessages, ParseTimeGrowsLinearlyWithTheMessage)
{
	const auto small = std::make_shared<const std::string>(empty_objects_command(5000));
	const auto large = std::make_shared<const std::string>(empty_objects_command(40000));
	const HeapKeepsFreedMemory kept;
	constexpr double most_slower = 3.0;
	struct Best {
		double bounded = std::numeric_limits<double>::max();
		double library = std::numeric_limits<double>::max();
		// false when the parse passed its limit (or could not be timed)
		bool time(const std::shared_ptr<const std::string>& text, double& spent)
		{
			const double parse = seconds_to([&] { json value = json::parse(*text); });
			const double limit = std::max(4 * most_slower * parse, 0.05);
			const std::optional<double> classify = classify_seconds_within(text, limit);
			if (!classify) {
				ADD_FAILURE() << "four times the slowest that passes: " << parse
					      << " s for the library";
				return false;
			}
			bounded = std::min(bounded, *classify);
			library = std::min(library, parse);
			spent += *classify + parse;
			return true;
		}
	} best_small, best_large;
	// How much more eight times the objects took than for the library,
	// and how much longer the large text took than the library's parse.
	double growth = 0, slower = 0;
	double spent = 0;
	for (int round = 0; round < 15 && spent < 5.0; round++) {
		if (!best_small.time(small, spent) || !best_large.time(large, spent))
			return;
		growth = best_large.bounded / best_small.bounded / (best_large.library / best_small.library);
		slower = best_large.bounded / best_large.library;
		if (round >= 2 && growth < 2.0 && slower < most_slower)
			break;
	}
	EXPECT_LT(growth, 2.0) << "eight times the objects took " << best_large.bounded / best_small.bounded
			       << " times as long, " << best_large.library / best_small.library
			       << " times for the library";
	EXPECT_LT(slower, most_slower) << best_large.bounded << " s, " << best_large.library << " s for the library";
}
