/*
 * Converts HALCON tuples, dictionaries and iconic objects to JSON and JSON back to tuples, strings
 * and iconic lists, comparing the results with literal JSON or HALCON values. Each conversion
 * fills a target passed by reference, so several tests start with a target that already holds
 * something and check what remains of it after empty, unsuitable or malformed input. Tuples and
 * dictionaries call on each other when they are nested, and objects in a dictionary take the
 * iconic form.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "bad_json.h"
#include "halcon_json.h"

using namespace HalconCpp;
using json = nlohmann::json;

namespace {

json json_of(const HTuple& t)
{
	// Starts with a value that no case expects, so a conversion that left its target alone would
	// show up, also for the empty tuple, which must give [].
	json out = "unchanged";
	tuple2json(out, t);
	return out;
}

// Captures std::clog for one test.
class ClogCapture {
public:
	ClogCapture() : old_(std::clog.rdbuf(text_.rdbuf())) {}
	~ClogCapture() { std::clog.rdbuf(old_); }
	std::string text() const { return text_.str(); }

private:
	// Must be declared before old_: members are initialised in this order, and the initialiser of
	// old_ already uses this stream's buffer.
	std::ostringstream text_;
	std::streambuf* old_;
};

} // namespace

TEST(TupleJson, TuplesOfOneKindAndMixed)
{
	// A tuple of one element becomes the bare value, while none or several become an array.
	// Whole-numbered reals keep their decimal point, so 1.0 does not turn into the integer 1.
	const struct {
		HTuple tuple;
		const char* json;
	} cases[] = {
		{HTuple(5), "5"},
		{HTuple(), "[]"},
		{HTuple(2.5), "2.5"},
		{HTuple("a"), "\"a\""},
		{HTuple(1).Append(2.5).Append("a"), "[1,2.5,\"a\"]"},
		{HTuple(1).Append(-2), "[1,-2]"},
		{HTuple(1.0).Append(2.0), "[1.0,2.0]"},
		{HTuple("x").Append("y"), "[\"x\",\"y\"]"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(json_of(c.tuple).dump(), c.json) << c.json;
}

TEST(TupleJson, HandlesByTheirSemanticType)
{
	HDict d;
	d.SetDictTuple("n", HTuple(3));
	EXPECT_EQ(json_of(HTuple(d)), json::parse(R"({"n":3})"));
	EXPECT_EQ(json_of(HTuple(HHandle())), "<HHandle(any)");
	HSerializedItem item = HTuple(1).SerializeTuple();
	EXPECT_EQ(json_of(HTuple(item)), "<HHandle(serialized_item)>");
	EXPECT_EQ(json_of(HTuple(1).Append(HTuple(d))), json::parse(R"([1,{"n":3}])"));
}

TEST(DictJson, KeysByTheirDataType)
{
	HDict empty;
	json out = 1;
	dict2json(out, empty);
	// An empty dictionary replaces the old number with {} and not with null.
	EXPECT_EQ(out, json::object());

	HDict inner;
	inner.SetDictTuple("k", HTuple("v"));
	HDict d;
	d.SetDictTuple("b", HTuple(1).Append(2));
	HRegion r;
	// Row 3, columns 1 to 4, is a single run, hence one value each in y, x1 and x2.
	r.GenRectangle1(3, 1, 3, 4);
	d.SetDictObject(r, "a");
	d.SetDictTuple("c", HTuple(inner));
	HObject none;
	none.GenEmptyObj();
	d.SetDictObject(none, "d");
	dict2json(out, d);
	// The outer list of an object holds entries and the inner one the objects of an entry, so the
	// empty object gives one entry without objects, [[]]. Keys come out sorted, whatever order
	// they were set in.
	EXPECT_EQ(out, json::parse(R"({"a":[[{"format":"region_rle","type":"region","x1":[1],"x2":[4],"y":[3]}]],
				    "b":[1,2],"c":{"k":"v"},"d":[[]]})"));

	HDict with_image;
	with_image.SetDictObject(HImage("byte", 2, 2), "img");
	EXPECT_THROW(dict2json(out, with_image), Iconic::UnknownIconic);
}

TEST(DictJson, DictionaryHoldingItselfIsRefusedNotRecursedForever)
{
	HDict d;
	d.SetDictTuple("self", HTuple(d));
	json out;
	EXPECT_THROW(dict2json(out, d), std::runtime_error);
	d.RemoveDictKey(HTuple("self")); // lets the dictionary go
}

TEST(JsonTuple, ArraysWriteByPositionAndSkipWhatTheyCannotHold)
{
	ClogCapture clog;
	HTuple t;
	json2tuple(json::parse(R"([1, true, "x"])"), t);
	// The value true at position 1 is skipped with a message but still uses up its position, so
	// "x" lands at 2.
	ASSERT_EQ(t.Length(), 3);
	EXPECT_EQ(t[0].L(), 1);
	EXPECT_EQ(t[2].S(), HString("x"));
	EXPECT_EQ(clog.text(), "don't know what to do with json value true while assigning to tuple\n");

	HTuple kept(7);
	json2tuple(json(true), kept);
	EXPECT_EQ(kept, HTuple(7));
	json2tuple(json(nullptr), kept);
	EXPECT_EQ(kept, HTuple(7));

	json2tuple(json(2.5), kept);
	EXPECT_EQ(kept, HTuple(2.5));
	json2tuple(json("s"), kept);
	EXPECT_EQ(kept, HTuple("s"));

	// Not cleared first: later positions stay.
	HTuple longer = HTuple(1).Append(2).Append(3);
	json2tuple(json::parse("[9]"), longer);
	EXPECT_EQ(longer, HTuple(9).Append(2).Append(3));
}

TEST(JsonTuple, IntegersTakeTheCamerasWidth)
{
	// The low 32 bits are taken and read as a signed number: 2147483648 is 0x80000000 and becomes
	// -2147483648, and -2147483649 wraps round to 2147483647.
	const struct {
		const char* json;
		Hlong value;
	} cases[] = {
		{"4294967295", -1},
		{"2147483648", -2147483648L},
		{"-2147483649", 2147483647},
		{"18446744073709551615", -1},
		{"123", 123},
	};
	for (const auto& c : cases) {
		HTuple t;
		json2tuple(json::parse(c.json), t);
		EXPECT_EQ(t, HTuple(c.value)) << c.json;
		// Array elements must be narrowed in the same way as a bare number.
		HTuple a;
		json2tuple(json::array({json::parse(c.json)}), a);
		EXPECT_EQ(a, HTuple(c.value)) << c.json;
	}
}

TEST(JsonHString, TakesStringsUpToTheirFirstNul)
{
	HString s("old");
	// The explicit length of 5 keeps the NUL inside the JSON string; without it the literal would
	// already end at "ab".
	json2hstring(json(std::string("ab\0cd", 5)), s);
	EXPECT_EQ(s, HString("ab"));
	for (const json& j : {json(1), json(nullptr), json::array(), json(true)}) {
		try {
			json2hstring(j, s);
			ADD_FAILURE() << j;
		} catch (const json::type_error& e) {
			EXPECT_EQ(e.id, 302);
			EXPECT_NE(std::string(e.what()).find("type must be string, but is "), std::string::npos) << e.what();
		}
		EXPECT_EQ(s, HString("ab"));
	}
}

TEST(IconicJson, ListsReplaceTheTargetOnlyWhenWhollyRead)
{
	Iconic i;
	iconic_from_json(json::parse(R"([[{"format":"region_rle","y":[1],"x1":[0],"x2":[3]}]])"), i);
	ASSERT_EQ(i.size(), 1u);

	// The first entry is good and the second lacks y. Had the good one been added to the target,
	// the size would be 2.
	json bad = json::parse(R"([[{"format":"region_rle","y":[1],"x1":[0],"x2":[3]}], [{"x":[1]}]])");
	EXPECT_THROW(iconic_from_json(bad, i), BadJSON);
	EXPECT_EQ(i.size(), 1u);

	try {
		iconic_from_json(json::object(), i);
		ADD_FAILURE();
	} catch (const BadJSON& e) {
		EXPECT_STREQ(e.what(), "bad structure in {}");
	}
	// Set so that the null below has something to reset besides the list.
	i.details = true;
	iconic_from_json(nullptr, i);
	EXPECT_TRUE(i.empty());
	EXPECT_FALSE(i.details);
}
