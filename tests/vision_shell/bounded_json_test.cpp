// JSON read within bounds of nesting and of the heap its value takes: the
// library's value and errors for whatever is within them, a refusal naming
// the bound otherwise; and values freed without recursion.
#include <array>
#include <cstddef>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <malloc.h>

#include "bounded_json.h"

using nlohmann::json;

namespace {

constexpr std::size_t roomy_bytes = 64 * 1024 * 1024;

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

// [piece,piece,...] of times pieces; each "#" in a piece becomes its
// number.
std::string array_of(const std::string& piece, int times)
{
	std::string text = "[";
	for (int i = 0; i < times; i++) {
		if (i)
			text += ',';
		for (char c : piece)
			text += c == '#' ? std::to_string(i) : std::string(1, c);
	}
	return text + "]";
}

// {member,member,...} of times members, numbered as in array_of.
std::string object_of(const std::string& member, int times)
{
	std::string text = array_of(member, times);
	return "{" + text.substr(1, text.size() - 2) + "}";
}

// The least bound on the value's bytes within which the text is taken: what
// parse_within reckons the value takes at its most.
std::size_t reckoned_bytes(const std::string& text)
{
	std::size_t refused = 0, taken = roomy_bytes;
	while (taken - refused > 1) {
		const std::size_t middle = refused + (taken - refused) / 2;
		try {
			parse_within(text, {512, middle});
			taken = middle;
		} catch (const JsonOutOfBounds&) {
			refused = middle;
		}
	}
	return taken;
}

// Bytes the heap holds in use. Only glibc's own allocator counts here.
std::size_t heap_in_use()
{
	const struct mallinfo2 info = mallinfo2();
	return info.uordblks + info.hblkhd;
}

// glibc keeps small freed blocks in a per-thread cache (up to 7 of each
// size to 1 KiB) that mallinfo2 counts as in use. Taking 7 of each size
// empties it: before a parse, so that blocks taken from it are not missed;
// after, so that blocks the parser freed of its own (its path, the token
// buffer) are not counted, bytes() telling what the emptying took. Taking
// a block from a bin refills the cache with others of its size, which stay
// counted: up to some kilobytes of noise.
class EmptiedThreadCache {
public:
	EmptiedThreadCache()
	{
		for (std::size_t i = 0; i < blocks_.size(); i++)
			blocks_[i] = std::malloc(24 + i / 7 * 16);
	}
	~EmptiedThreadCache()
	{
		for (void* block : blocks_)
			std::free(block);
	}
	EmptiedThreadCache(const EmptiedThreadCache&) = delete;
	EmptiedThreadCache& operator=(const EmptiedThreadCache&) = delete;

	std::size_t bytes() const
	{
		std::size_t bytes = 0;
		for (void* block : blocks_)
			bytes += malloc_usable_size(block) + sizeof(std::size_t);
		return bytes;
	}

private:
	std::array<void*, 64 * 7> blocks_; // not on the heap itself
};

constexpr std::size_t heap_noise = 8 * 1024;

// What the heap holds for the value of the text, give or take heap_noise.
std::size_t heap_held_by_value_of(const std::string& text)
{
	EmptiedThreadCache emptied_before;
	const std::size_t before = heap_in_use();
	json value = parse_within(text, {512, roomy_bytes});
	EmptiedThreadCache emptied_after;
	return heap_in_use() - emptied_after.bytes() - before;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool own_allocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool own_allocator = true;
#else
constexpr bool own_allocator = false;
#endif
#else
constexpr bool own_allocator = false;
#endif

} // namespace

TEST(BoundedJson, TextWithinTheBoundsGivesTheLibrarysValue)
{
	const JsonBounds roomy{512, roomy_bytes};
	for (const std::string& text :
	     {std::string(R"({"meta":{"command":"ROI"},"param":{"ROI":[[{"y":[10,11],"x1":[1,2]}]]}})"),
	      std::string(R"([null,true,false,-1,18446744073709551615,2.5e-3,"\u00e9\ud83d\ude00",{},[],""])"),
	      std::string(R"({"a":1,"a":2,"b":{"a":[]}})"), std::string(R"({"a":[1,2,3],"a":{"b":"c"}})"),
	      std::string(" 7 "), std::string("\"" + std::string(1000, 's') + "\""),
	      std::string("{\"" + std::string(100, 'k') + "\":[\"" + std::string(20, 'v') + "\"]}"),
	      array_of("[#,#]", 3000), array_of("{\"k#\":[]}", 300), object_of("\"#\":[#]", 300), nested("[", "]", 511),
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

// Arrays and objects count toward the depth while open: the last level
// within the bound is taken, the next refused, also when what follows is
// not JSON.
TEST(BoundedJson, NestingOnePastTheDepthIsRefusedNamingIt)
{
	const std::string deep = "nesting deeper than 3 levels";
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
		{R"([[{"a":1,"b":2}],{"c":{}}])", ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.text);
		try {
			json value = parse_within(c.text, {3, roomy_bytes});
			EXPECT_TRUE(c.refusal.empty()) << "taken";
			EXPECT_EQ(value, json::parse(c.text));
		} catch (const JsonOutOfBounds& e) {
			EXPECT_EQ(e.reason, c.refusal);
		}
	}
}

// A value's reckoning grows with every value that adds to the heap, each
// kind by what it takes: the least bound within which a text is taken is
// exact, one byte less refuses it naming that bound, and what follows the
// point where the bound is passed is never read.
TEST(BoundedJson, ValuesPastTheirBytesAreRefusedWhereTheBoundIsPassed)
{
	const std::size_t objects = reckoned_bytes(array_of("{}", 1000));
	EXPECT_GT(objects, reckoned_bytes(array_of("[]", 1000))) << "a map object is larger than a vector";
	EXPECT_GT(reckoned_bytes(array_of("\"" + std::string(100, 's') + "\"", 1000)),
		  reckoned_bytes(array_of("\"\"", 1000)) + 100 * 1000)
		<< "long strings count their characters";
	EXPECT_GT(reckoned_bytes(object_of("\"" + std::string(40, 'k') + "#\":0", 1000)),
		  reckoned_bytes(object_of("\"#\":0", 1000)) + 40 * 1000)
		<< "long keys count their characters";
	EXPECT_EQ(reckoned_bytes(array_of("7", 1000)), reckoned_bytes(array_of("null", 1000)))
		<< "scalars take their place only";

	try {
		parse_within(array_of("{}", 1000), {512, objects - 1});
		ADD_FAILURE() << "taken";
	} catch (const JsonOutOfBounds& e) {
		EXPECT_EQ(e.reason, "value would take more than " + std::to_string(objects - 1) + " bytes");
	}
	EXPECT_NO_THROW(parse_within(array_of("{}", 1000), {512, objects}));
	// Refused as soon as the bound is passed: the unfinished text after
	// it would otherwise be a parse error.
	EXPECT_THROW(parse_within(array_of("{}", 2000).substr(0, 4500) + "x", {512, objects}), JsonOutOfBounds);
}

// What the value is reckoned to take is never less than the heap holds
// for it, for every kind of value, nor far more. The sanitizers'
// allocators keep their own heap, which mallinfo2 does not see (and pad
// every block): there the check is skipped.
TEST(BoundedJson, ReckonedBytesAreNeverBelowWhatTheHeapHolds)
{
	if (own_allocator)
		GTEST_SKIP() << "the sanitizer's allocator holds the heap";
	const std::string shapes[] = {
		array_of("{}", 20000),
		array_of("[]", 20000),
		array_of("[#,#]", 20000),
		array_of("#", 70000),
		array_of("2.5", 70000),
		array_of("\"\"", 20000),
		array_of("\"#\"", 20000),
		array_of("\"" + std::string(15, 's') + "\"", 20000),
		array_of("\"" + std::string(16, 's') + "\"", 20000),
		array_of("\"" + std::string(300, 's') + "#\"", 2000),
		"\"" + std::string(3000000, 's') + "\"",
		object_of("\"#\":0", 20000),
		object_of("\"" + std::string(30, 'k') + "#\":{}", 20000),
		array_of("{\"x\":#,\"y\":[#]}", 10000),
		array_of(nested("[", "]", 50), 1000),
		array_of(array_of("0", 300), 300),
	};
	for (const std::string& text : shapes) {
		SCOPED_TRACE(text.substr(0, 60));
		const std::size_t held = heap_held_by_value_of(text);
		ASSERT_GT(held, text.size()) << "the heap is not glibc's";
		// A byte too few per value would show well beyond the noise.
		EXPECT_THROW(parse_within(text, {512, held - heap_noise}), JsonOutOfBounds) << held << " bytes held";
		// Only the doubling of a large buffer while its elements move
		// (half its size again) and page rounding come on top.
		EXPECT_NO_THROW(parse_within(text, {512, held + held / 2 + 64 * 1024})) << held << " bytes held";
	}
}

// Values as deep or as wide as any text makes are freed whole, the deep
// ones without a stack as deep as they are.
TEST(BoundedJson, DismantleFreesDeepAndWideValues)
{
	json deep;
	json* inner = &deep;
	for (int i = 0; i < 200000; i++) {
		if (i % 2) {
			*inner = {{"k", nullptr}};
			inner = &(*inner)["k"];
		} else {
			*inner = json::array({i, nullptr});
			inner = &(*inner)[1];
		}
	}
	json wide = parse_within(array_of("[#,{\"a\":[#]}]", 100000), {512, roomy_bytes});
	json scalar = 7;
	const std::size_t before = own_allocator ? 0 : heap_in_use();
	for (json* value : {&deep, &wide, &scalar}) {
		dismantle(std::move(*value));
		EXPECT_TRUE(value->is_null());
	}
	if (!own_allocator) {
		EXPECT_LT(heap_in_use() + 20 * 1024 * 1024, before) << "the values' heap is freed";
	}
}
