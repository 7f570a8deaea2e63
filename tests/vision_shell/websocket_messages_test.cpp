// What the server makes of a client's text, and how replies are written.
#include <algorithm>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

#include "client_text.h"
#include "shell_fixture.h"
#include "websocket_messages.h"

using nlohmann::json;

namespace {

// The processor time of this thread: what another process running meanwhile
// takes is not counted.
double thread_seconds()
{
	timespec now{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
	return now.tv_sec + now.tv_nsec / 1e9;
}

double seconds_to_classify(const std::string& text)
{
	const double start = thread_seconds();
	EXPECT_EQ(classify_text_message(text).kind, TextMessage::Kind::json);
	return thread_seconds() - start;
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

// Eight times the empty objects take about eight times as long to parse; a
// parser that looks through the parent array after every object takes 64
// times as long. Processor time, and the best of several runs of each size
// taken in turns, keep a busy machine from deciding.
TEST(WebsocketMessages, ParseTimeGrowsLinearlyWithTheMessage)
{
	const std::string small = empty_objects_command(1000);
	const std::string large = empty_objects_command(8000);
	double best_small = std::numeric_limits<double>::max();
	double best_large = best_small;
	for (int run = 0; run < 7; run++) {
		best_small = std::min(best_small, seconds_to_classify(small));
		best_large = std::min(best_large, seconds_to_classify(large));
	}
	EXPECT_LT(best_large / best_small, 24.0) << best_small << " s, " << best_large << " s";
}
