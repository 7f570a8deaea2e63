// "document": the bounds of a function's document. A merge or a patch whose
// result would pass one is refused before it is built, and the file stays
// byte for byte as it was.
#include <cmath>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "command_session.h"
#include "document_size.h"
#include "thread_clock.h"

using nlohmann::json;

namespace {

// Drives the document command up to and just past its limits on text length, nesting, memory and
// values visited. Helpers build merges and patches whose resulting size or depth is known in
// advance, and the fixture sends them for function 2, whose file starts as a single short title.
// Accepted edits are checked in the stored file, refused ones by their error text and by the file
// keeping its exact bytes. The first test compares the size meter itself with the length of
// dump().
constexpr std::size_t text_bound = 4194304;
constexpr const char* sui = "instances/2/SUI.json";
constexpr const char* too_large = "document too large: more than 4194304 bytes";
constexpr const char* too_deep = "document too deep: more than 512 levels";

// levels arrays, one inside the other.
json nested(std::size_t levels)
{
	json v = json::array();
	// Starts at 1 because the innermost empty array is already a level: nested(1) is [] and
	// nested(3) is [[[]]].
	for (std::size_t i = 1; i < levels; i++)
		v = json::array({std::move(v)});
	return v;
}

// A merge that makes {"title": "blobs", "big": "x..."} exactly bytes long.
json merge_to(std::size_t bytes)
{
	// The text without any x, {"big":"","title":"blobs"}, has 26 bytes, so a result of 4194304
	// bytes takes 4194278 of them. An x needs no escaping and counts as one byte. bytes must be at
	// least 26, or the unsigned subtraction wraps.
	const std::size_t rest = json({{"title", "blobs"}, {"big", ""}}).dump().size();
	return {{"big", std::string(bytes - rest, 'x')}};
}

// Each operation copies the whole document, earlier copies included, into a new member /a, /b and
// so on, so the size roughly doubles with each step. The one-letter names limit count to 26.
json copies_of_root(int count)
{
	json patch = json::array();
	for (int i = 0; i < count; i++)
		patch.push_back({{"op", "copy"}, {"from", ""}, {"path", "/" + std::string(1, char('a' + i))}});
	return patch;
}

// The meter's text is what the document's file and replies hold.
TEST(DocumentSizeMeter, TextIsTheLengthOfTheCompactText)
{
	const json values[] = {
		"quote\" back\\ controls\n\t\b\f\r\x01\x1f" " del\x7f" " é € 😀",
		json({{"k\n", json::array({1, -1, json::object({{"x", json::array()}})})}, {"", nullptr}}),
		json::array({0, -9223372036854775807LL - 1, 18446744073709551615ULL, 3.14, 1e300, 1.0, -0.0,
			     std::nan(""), true, false}),
		json::object(),
	};
	for (const json& v : values) {
		SCOPED_TRACE(v.dump());
		DocumentWork work;
		EXPECT_EQ(measure_json(v, 0, work).text, int64_t(v.dump().size()));
		EXPECT_GT(work.values(), 0u);
	}
}

class DocumentBounds : public testing::Test {
protected:
	void SetUp() override { s.dir.put(sui, R"({"title":"blobs"})"); }

	json send(const json& param)
	{
		// Works on a copy, so the caller's param stays without the function member. An empty
		// object thus becomes a plain read.
		json request = param;
		request["function"] = 2;
		return s.command("document", request);
	}
	std::string stored() const { return s.dir.read(sui); }

	CommandSession s;
};

TEST_F(DocumentBounds, EditsUpToTheBoundAreTakenAndStored)
{
	const json up_to = send({{"merge", merge_to(text_bound)}});
	ASSERT_FALSE(up_to["meta"].contains("error")) << error_of(up_to).dump();
	EXPECT_EQ(stored().size(), text_bound);
	EXPECT_EQ(json::parse(stored()), up_to["param"]);

	// as patches: a member replaced by one of the same size, then removed
	// and added again
	const json same = {{"op", "replace"}, {"path", "/big"}, {"value", up_to["param"]["big"]}};
	// The bound holds for the document after each operation: the remove frees the room that the
	// add needs.
	const json again = json::array({{{"op", "remove"}, {"path", "/big"}},
					{{"op", "add"}, {"path", "/big"}, {"value", up_to["param"]["big"]}}});
	// /gib is as long as /big, so the size stays exactly at the bound. A move counted like a copy
	// would come to about 8 MB and be refused.
	const json moved = json::array({{{"op", "move"}, {"from", "/big"}, {"path", "/gib"}},
					{{"op", "move"}, {"from", "/gib"}, {"path", "/big"}}});
	for (const json& patch : {json::array({same}), again, moved}) {
		const json reply = send({{"patch", patch}});
		ASSERT_FALSE(reply["meta"].contains("error")) << error_of(reply).dump();
		EXPECT_EQ(stored().size(), text_bound);
	}
}

// Each case starts from {"title":"blobs"}, optionally merged first.
TEST_F(DocumentBounds, EditsPastABoundAreRefusedAndChangeNothing)
{
	const std::string big(1000000, 'x');
	// The object itself is one level, so nested(512) inside it makes 513, and nested(511) just
	// fits. Copying those 511 levels to /deep/0/0 starts them at level 4 and ends at 514. Four
	// root copies pass the bound at the third: 1, 2, 4, then 8 MB. With 1.5 MB the second copy
	// does, at 6 MB, provided the moves in place leave the counted size alone. Errors are given as
	// prefixes.
	const struct Case {
		const char* name;
		json before; // merged first, taken
		json param;
		const char* error;
	} cases[] = {
		{"merge one byte past", nullptr, {{"merge", merge_to(text_bound + 1)}}, too_large},
		{"patch adding one byte past", nullptr,
		 {{"patch", {{{"op", "add"}, {"path", "/big"}, {"value", merge_to(text_bound + 1)["big"]}}}}}, too_large},
		{"merge nesting 513 levels", nullptr, {{"merge", {{"deep", nested(512)}}}}, too_deep},
		{"patch nesting 513 levels", nullptr,
		 {{"patch", {{{"op", "add"}, {"path", "/deep"}, {"value", nested(512)}}}}}, too_deep},
		{"root copied 4 times after 1 MB", {{"big", big}}, {{"patch", copies_of_root(4)}}, too_large},
		{"root copied twice after 1.5 MB, between moves in place", {{"big", std::string(1500000, 'x')}},
		 {{"patch",
		   {{{"op", "move"}, {"from", "/big"}, {"path", "/big"}}, {{"op", "copy"}, {"from", ""}, {"path", "/b"}},
		    {{"op", "move"}, {"from", "/b"}, {"path", "/b"}}, {{"op", "copy"}, {"from", ""}, {"path", "/c"}}}}},
		 too_large},
		{"copied below itself, deeper than the bound", {{"deep", nested(511)}},
		 {{"patch", {{{"op", "copy"}, {"from", "/deep"}, {"path", "/deep/0/0"}}}}}, too_deep},
		{"add below a number", nullptr,
		 {{"patch", {{{"op", "add"}, {"path", "/n"}, {"value", 1}}, {{"op", "add"}, {"path", "/n/y"}, {"value", 1}}}}},
		 "cannot add at '/n/y': its parent is a number"},
		{"add two levels below a string", nullptr,
		 {{"patch", {{{"op", "add"}, {"path", "/title/x/y"}, {"value", 1}}}}}, "out of range: "},
		{"add below a string", nullptr, {{"patch", {{{"op", "add"}, {"path", "/title/x"}, {"value", 1}}}}},
		 "cannot add at '/title/x': its parent is a string"},
		{"remove below a string", nullptr, {{"patch", {{{"op", "remove"}, {"path", "/title/x"}}}}},
		 "cannot remove '/title/x': its parent is a string"},
		{"copy below a string", nullptr, {{"patch", {{{"op", "copy"}, {"from", ""}, {"path", "/title/0"}}}}},
		 "cannot add at '/title/0': its parent is a string"},
		{"move below a string", nullptr,
		 {{"patch", {{{"op", "add"}, {"path", "/n"}, {"value", 1}}, {{"op", "move"}, {"from", "/n"}, {"path", "/title/n"}}}}},
		 "cannot add at '/title/n': its parent is a string"},
		{"operation without a value", nullptr, {{"patch", {{{"op", "add"}, {"path", "/x"}}}}},
		 "operation 'add' must have member 'value'"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// Written anew for each case, so that the optional first merge of one case does not reach
		// the next.
		s.dir.put(sui, R"({"title":"blobs"})");
		if (!c.before.is_null())
			ASSERT_FALSE(send({{"merge", c.before}})["meta"].contains("error"));
		// Taken after the first merge, since that one is meant to be stored.
		const std::string before = stored();
		const json reply = send(c.param);
		const std::string text = error_of(reply)["errorString"];
		EXPECT_EQ(error_of(reply)["errorId"], 77651);
		EXPECT_EQ(text.rfind(c.error, 0), 0u) << text;
		EXPECT_FALSE(reply.contains("param"));
		EXPECT_EQ(stored(), before) << "byte for byte";
		// A read through the command as well as from the file, so an edit kept in memory alone
		// would be noticed.
		EXPECT_EQ(send(json::object())["param"], json::parse(before)) << "the document read back unchanged";
	}
}

// A 500-byte patch that would double a 1 MB document eleven times: refused
// at the copy that passes the bound, long before the 2 GB it would build.
TEST_F(DocumentBounds, ElevenCopiesOfTheRootAreRefusedAtOnce)
{
	ASSERT_FALSE(send({{"merge", {{"big", std::string(1000000, 'x')}}}})["meta"].contains("error"));
	const std::string before = stored();
	const json patch = copies_of_root(11);
	// Guards the premise: the request is tiny, so a limit on the size of the patch text could not
	// be what refuses it.
	ASSERT_LT(patch.dump().size(), 600u);
	// Processor time rather than elapsed time, so that other load on the machine does not fail the
	// test.
	const double start = thread_cpu_seconds();
	const json reply = send({{"patch", patch}});
	EXPECT_LT(thread_cpu_seconds() - start, 20.0) << "processor seconds";
	EXPECT_EQ(error_of(reply)["errorString"], too_large);
	EXPECT_EQ(stored(), before);
}

TEST_F(DocumentBounds, PatchesThatVisitTooManyValuesAreRefused)
{
	// a 100000-element member copied over another again and again: the
	// document stays small, the work does not
	ASSERT_FALSE(send({{"merge", {{"list", json::array_t(100000, 0)}}}})["meta"].contains("error"));
	// The bound of 16777216 spread over 60 copies is about 279620 values each, so the refusal
	// relies on a copy costing nearly three times the list's length. With fewer copies or a
	// shorter list the patch could stay under the bound.
	json patch = json::array();
	for (int i = 0; i < 60; i++)
		patch.push_back({{"op", "copy"}, {"from", "/list"}, {"path", "/copy"}});
	const std::string before = stored();
	// Two of the same copies are taken, which shows that the number of repetitions is refused and
	// not the operation.
	const json few = send({{"patch", json::array({patch[0], patch[1]})}});
	ASSERT_FALSE(few["meta"].contains("error")) << error_of(few).dump();
	// The two copies were stored, so the file is put back before the long patch is sent and
	// compared.
	s.dir.put(sui, before);
	EXPECT_EQ(error_of(send({{"patch", patch}}))["errorString"],
		  "document edit too costly: more than 16777216 values visited");
	EXPECT_EQ(stored(), before);
}

TEST_F(DocumentBounds, MemoryOfTheBuiltValueIsBounded)
{
	// 3 bytes of text for each empty object, as costed once built: 64 bytes
	// on a 64-bit machine
	const std::size_t each = sizeof(json) + sizeof(std::map<std::string, json>);
	// With 64 bytes each this is 1048576 + 1000 = 1049576 objects, about 3.1 MB of text and so
	// below the text bound. With 40 bytes each it would be 1678721 objects and over 5 MB of text,
	// and the other error would come first; hence the skip.
	const std::size_t count = 67108864 / each + 1000;
	if (3 * count > text_bound)
		GTEST_SKIP() << "the text bound comes first where values are " << each << " bytes";
	const json empties(json::array_t(count, json::object()));
	const json reply = send({{"merge", {{"m", empties}}}});
	EXPECT_EQ(error_of(reply)["errorString"], "document too large: more than 67108864 bytes of memory");
	EXPECT_EQ(stored(), R"({"title":"blobs"})");
}

TEST_F(DocumentBounds, AStoredDocumentPastTheBoundsIsNotSent)
{
	// The quotes count: text_bound - 1 characters plus 2 give one byte too many. The second file
	// has no object around it, so nested(513) alone is the 513 levels.
	const struct Case {
		const char* name;
		std::string file;
		const char* error;
	} cases[] = {
		{"one byte too large", "\"" + std::string(text_bound - 1, 'x') + "\"", too_large},
		{"nesting 513 levels", nested(513).dump(), too_deep},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		s.dir.put(sui, c.file);
		// A plain read, a subset whose empty pointer means the whole document, and a merge: all
		// three meet the bound on the stored document, and the merge must not rewrite it.
		for (const json& param : {json::object(), json{{"subset", ""}}, json{{"merge", {{"a", 1}}}}}) {
			const json reply = send(param);
			EXPECT_EQ(error_of(reply), json({{"errorId", 77651}, {"errorSource", 0}, {"errorString", c.error}}));
			EXPECT_FALSE(reply.contains("param"));
		}
		EXPECT_EQ(stored(), c.file);
	}
	// at the bound: sent
	s.dir.put(sui, "\"" + std::string(text_bound - 2, 'x') + "\"");
	// With its two quotes the string fills the bound exactly. get_ref looks at the 4 MB string
	// without copying it.
	EXPECT_EQ(send(json::object())["param"].get_ref<const std::string&>().size(), text_bound - 2);
}

} // namespace
