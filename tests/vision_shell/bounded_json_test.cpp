// JSON read within bounds of nesting and size: the library's value and
// errors for whatever is within them, a refusal naming the bound otherwise.
#include <string>

#include <gtest/gtest.h>

#include "bounded_json.h"

using nlohmann::json;

namespace {

std::string nested(const char* open, const char* close, int levels)
{
	std::string text;
	for (int i = 0; i < levels; i++)
		text += open;
	text += "0";
	for (int i = 0; i < levels; i++)
		text += close;
	return text;
}

} // namespace

TEST(BoundedJson, TextWithinTheBoundsGivesTheLibrarysValue)
{
	const JsonBounds roomy{512, 2000};
	for (const std::string& text :
	     {std::string(R"({"meta":{"command":"ROI"},"param":{"ROI":[[{"y":[10,11],"x1":[1,2]}]]}})"),
	      std::string(R"([null,true,false,-1,18446744073709551615,2.5e-3,"\u00e9\ud83d\ude00",{},[],""])"),
	      std::string(R"({"a":1,"a":2,"b":{"a":[]}})"), std::string(" 7 "), nested("[", "]", 511),
	      nested(R"({"k":)", "}", 511)}) {
		SCOPED_TRACE(text.substr(0, 60));
		EXPECT_EQ(parse_within(text, roomy), json::parse(text));
	}
}

TEST(BoundedJson, TextThatIsNotJsonThrowsTheLibrarysErrors)
{
	for (const char* text : {"", "{", "[1,]", "tru\xc3\xa9", "1e999", "[1] 2", "\"\x01\""}) {
		SCOPED_TRACE(text);
		std::string expected;
		try {
			json value = json::parse(text);
		} catch (const json::exception& e) {
			expected = e.what();
		}
		ASSERT_FALSE(expected.empty());
		try {
			parse_within(text, {512, 1000});
			ADD_FAILURE() << "no exception";
		} catch (const json::exception& e) {
			EXPECT_EQ(e.what(), expected);
		}
	}
}

// Every value counts one, every object key one more; arrays and objects
// count toward the depth while open. The last value or level within a
// bound is taken, the next refused, also when what follows is not JSON.
TEST(BoundedJson, OnePastABoundIsRefusedNamingIt)
{
	const std::string deep = "nesting deeper than 3 levels";
	const std::string many = "more than 8 values and keys";
	struct Case {
		std::string text, refusal; // no refusal: taken
	};
	const Case cases[] = {
		{nested("[", "]", 3), ""},
		{nested("[", "]", 4), deep},
		{nested(R"({"a":)", "}", 3), ""},
		{nested(R"({"a":)", "}", 4), deep},
		{R"([[[],{},[{"a":[]}]]])", deep},
		{"[[[[", deep},
		{"[1,2,3,4,5,6,7]", ""},
		{"[1,2,3,4,5,6,7,8]", many},
		{R"([1,2,3,4,5,6,7,"x")", many},
		{R"([{"a":1,"b":2,"c":3}])", ""},
		{R"([{"a":1,"b":2,"c":3,"d":4}])", many}, // at the key "d"
		{R"({"a":{},"b":[],"a":""})", ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.text);
		try {
			json value = parse_within(c.text, {3, 8});
			EXPECT_TRUE(c.refusal.empty()) << "taken";
			EXPECT_EQ(value, json::parse(c.text));
		} catch (const JsonOutOfBounds& e) {
			EXPECT_EQ(e.reason, c.refusal);
		}
	}
}
