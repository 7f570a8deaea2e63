// "image_acquisition", "get_pixel_values" and "document".
#include <string>

#include <gtest/gtest.h>

#include "command_session.h"

using nlohmann::json;

namespace {

// Sends three commands through a CommandSession and checks both the reply and what the command
// left behind: the acquisition configuration, the image section of the input block, or a
// function's document on disk. Successful replies are mostly compared whole, failures by their id
// and text. The pixel tests write straight into the image section and then ask for the values by
// coordinate. After a refused change the tests read the state again, since an error reply alone
// would not show a half-applied edit.
TEST(ImageAcquisition, ReadsAndReplacesTheConfigurationOnlyWhenItFits)
{
	CommandSession s;
	const json current = s.command("image_acquisition");
	EXPECT_EQ(current["meta"], json({{"command", "image_acquisition"}, {"active", 0}}));
	EXPECT_EQ(current["param"], acq_config_to_js(&s.vp().wsmem->config->v100));
	EXPECT_EQ(current["param"]["imageWidth"], 1280);

	// Width and height are lowered together with their maxima, so that the refused cases below can
	// exceed a maximum by one.
	json smaller = current["param"];
	smaller["imageWidth"] = smaller["imageWidthMax"] = 640;
	smaller["imageHeight"] = smaller["imageHeightMax"] = 480;
	smaller["mirrorX"] = true;
	const json changed = s.command("image_acquisition", smaller);
	// The flag was sent as a boolean but comes back as a number, so the expected value is adjusted
	// before comparing.
	smaller["mirrorX"] = 1;
	EXPECT_EQ(changed["param"], smaller);
	EXPECT_EQ(s.input_section(DATA_ID_IMAGE).length, 640u * 480u) << "the input block laid out again";

	// Three ways not to fit: a missing member, a width of 641 above its maximum of 640, and a size
	// that agrees with its own maxima but needs 8000 * 1024 = 8192000 pixels, against 1280 * 1024
	// = 1310720 at the start.
	json no_offset = smaller, wide = smaller, huge = smaller;
	no_offset.erase("offsetY");
	wide["imageWidth"] = 641;
	huge["imageWidth"] = huge["imageWidthMax"] = 8000;
	huge["imageHeight"] = huge["imageHeightMax"] = 1024;
	for (const json& refused : {no_offset, wide, huge}) {
		SCOPED_TRACE(refused.dump());
		const json reply = s.command("image_acquisition", refused);
		EXPECT_EQ(error_of(reply)["errorId"], 77391);
		// Read back through the command after each refusal, and compared with the last accepted
		// configuration, not with the first.
		EXPECT_EQ(s.command("image_acquisition")["param"], smaller) << "unchanged";
		EXPECT_EQ(s.input_section(DATA_ID_IMAGE).length, 640u * 480u);
	}
	EXPECT_NE(error_of(s.command("image_acquisition", no_offset))["errorString"].get<std::string>().find("offsetY"),
		  std::string::npos);
}

TEST(ImageAcquisition, OnlineWithoutInputBlockIsRefused)
{
	// Here the session is online and has no input block. The same x/y parameter goes to both
	// commands: it is no acquisition configuration, yet the reply names the block, so that check
	// comes before the parameter is looked at.
	CommandSession s(false);
	for (const char* command : {"image_acquisition", "get_pixel_values"}) {
		SCOPED_TRACE(command);
		EXPECT_EQ(error_of(s.command(command, {{"x", {0}}, {"y", {0}}})),
			  json({{"errorId", 77556}, {"errorSource", 0}, {"errorString", "!wsmem->active || !wsmem->input"}}));
	}
}

TEST(PixelValues, CoordinatesInsideTheImageAreReadAndOthersRefused)
{
	CommandSession s;
	const BlockSection image = s.input_section(DATA_ID_IMAGE);
	image.data[0] = char(17);
	// Pixels lie row by row, so x 5, y 3 is at 1280 * 3 + 5 = 3845. The value 200 is negative
	// where char is signed, and the reply must still say 200, not -56.
	image.data[1280 * 3 + 5] = char(200);
	image.data[1280 * 1024 - 1] = char(255);
	const json ok = s.command("get_pixel_values", {{"x", {0, 5, 1279}}, {"y", {0, 3, 1023}}});
	EXPECT_EQ(ok, json({{"meta", {{"command", "get_pixel_values"}, {"active", 0}}},
			    {"param", {{"x", {0, 5, 1279}}, {"y", {0, 3, 1023}}, {"v", {17, 200, 255}}}}}));
	// reals are truncated as the camera converts them, booleans read as 0 or 1
	EXPECT_EQ(s.command("get_pixel_values", {{"x", {5.9, false}}, {"y", {3.2, true}}})["param"],
		  json({{"x", {5, 0}}, {"y", {3, 1}}, {"v", {200, 0}}}));

	// The rows follow the order of the checks: no parameter, x or y absent or empty, unequal
	// lengths, then the range. One bad point refuses the whole request, as in the row with y 1024,
	// the first row past the image. The large values would look valid if cut to 32 bits:
	// 4294967296 would become 0.
	const struct Case {
		json param;
		unsigned id;
		const char* text;
	} cases[] = {
		{nullptr, 77293, "missing parameters"},
		{{{"x", {0}}}, 77294, "missing x/y"},
		{{{"x", json::array()}, {"y", json::array()}}, 77294, "missing x/y"},
		{json::array({1, 2}), 77294, "missing x/y"},
		{{{"x", {0, 1}}, {"y", {0}}}, 77295, "∥x∥ != ∥y∥"},
		{{{"x", {1280}}, {"y", {0}}}, 77296, "x/y out of range"},
		{{{"x", {-1}}, {"y", {0}}}, 77296, "x/y out of range"},
		{{{"x", {0, 0}}, {"y", {0, 1024}}}, 77296, "x/y out of range"},
		// reals beyond any integer saturate instead of converting undefined
		{{{"x", {1e300}}, {"y", {0}}}, 77296, "x/y out of range"},
		{{{"x", {0}}, {"y", {-1e300}}}, 77296, "x/y out of range"},
		{{{"x", {4294967296.0}}, {"y", {0}}}, 77296, "x/y out of range"},
		{{{"x", {18446744073709551615u}}, {"y", {0}}}, 77296, "x/y out of range"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.param.dump());
		const json reply = s.command("get_pixel_values", c.param);
		EXPECT_EQ(error_of(reply), json({{"errorId", c.id}, {"errorSource", 0}, {"errorString", c.text}}));
		EXPECT_FALSE(reply.contains("param"));
	}
}

TEST(PixelValues, AMillionPointsAreAnsweredWholeAndMoreThanTheBoundRefused)
{
	SKIP_WHERE_EMULATED();
	CommandSession s;
	const BlockSection image = s.input_section(DATA_ID_IMAGE);
	// A row is 1280 pixels and 1280 % 251 = 25, so a value read from a neighbouring row differs
	// from the expected one.
	for (size_t i = 0; i < 1280u * 1024u; i++)
		image.data[i] = char(i % 251);
	// The points run through the image row by row. The last, 999999, is x 319, y 781, still inside
	// the 1024 rows.
	const size_t n = 1000000;
	json::array_t xs(n), ys(n);
	for (size_t i = 0; i < n; i++) {
		xs[i] = i % 1280;
		ys[i] = i / 1280;
	}
	const json reply = s.command("get_pixel_values", {{"x", xs}, {"y", ys}});
	// Must stop the test here: reply is const, and indexing a const json with an absent key is
	// undefined.
	ASSERT_FALSE(reply["meta"].contains("error")) << error_of(reply).dump();
	EXPECT_EQ(reply["param"]["x"], json(xs));
	EXPECT_EQ(reply["param"]["y"], json(ys));
	const json& v = reply["param"]["v"];
	ASSERT_EQ(v.size(), n);
	// Mismatches are counted and reported once, since an EXPECT for every point could print a
	// million messages.
	size_t wrong = 0;
	for (size_t i = 0; i < n; i++)
		wrong += v[i] != i % 251;
	EXPECT_EQ(wrong, 0u);

	// One point more than 2097152, all at 0/0 and with equal lengths, so nothing but the count can
	// be refused. The id is the one for unequal lengths; the text tells them apart.
	const json::array_t past(2097153, 0);
	EXPECT_EQ(error_of(s.command("get_pixel_values", {{"x", past}, {"y", past}})),
		  json({{"errorId", 77295}, {"errorSource", 0}, {"errorString", "more than 2097152 points"}}));
}

class Document : public testing::Test {
protected:
	void SetUp() override { s.dir.put("instances/2/SUI.json", R"({"view":{"zoom":2,"grid":true},"title":"blobs"})"); }

	// Parses the file anew on each call, so the tests see what was stored and not what the program
	// holds in memory.
	json document() const { return json::parse(s.dir.read("instances/2/SUI.json")); }

	CommandSession s;
};

TEST_F(Document, IsReadWholeOrInPartAndEditedByMergeOrPatch)
{
	const json original = document();
	// The cases build on each other: each starts from the document the one before it stored, so
	// their order matters. The merge removes title through null and changes zoom while grid stays.
	// In "merge before patch" the reply has a but not b: with both given, the merge is applied and
	// the patch is not. The last case then removes a again.
	const struct Case {
		const char* name;
		json param;
		json result;
		json stored;
	} cases[] = {
		{"whole", {{"function", 2}}, original, original},
		{"by name", {{"function", "Blobs"}}, original, original},
		{"subset", {{"function", 2}, {"subset", "/view/zoom"}}, 2, original},
		{"merge", {{"function", 2}, {"merge", {{"title", nullptr}, {"view", {{"zoom", 3}}}}}},
		 {{"view", {{"zoom", 3}, {"grid", true}}}}, {{"view", {{"zoom", 3}, {"grid", true}}}}},
		{"merge before patch",
		 {{"function", 2}, {"merge", {{"a", 1}}}, {"patch", {{{"op", "add"}, {"path", "/b"}, {"value", 2}}}}},
		 {{"view", {{"zoom", 3}, {"grid", true}}}, {"a", 1}}, {{"view", {{"zoom", 3}, {"grid", true}}}, {"a", 1}}},
		{"patch", {{"function", 2}, {"patch", {{{"op", "remove"}, {"path", "/a"}}}}},
		 {{"view", {{"zoom", 3}, {"grid", true}}}}, {{"view", {{"zoom", 3}, {"grid", true}}}}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const json reply = s.command("document", c.param);
		EXPECT_EQ(reply, json({{"meta", {{"command", "document"}, {"active", 0}}}, {"param", c.result}}));
		EXPECT_EQ(document(), c.stored);
	}
}

TEST_F(Document, FailuresAnswerTheirIdAndLeaveTheFileAlone)
{
	const std::string before = s.dir.read("instances/2/SUI.json");
	// Just the start of each text is fixed here, because several go on with the JSON library's own
	// wording. Selection failures have ids of their own, while a bad pointer, patch or subset type
	// shares 77651.
	const struct Case {
		const char* name;
		json param;
		unsigned id;
		const char* prefix;
	} cases[] = {
		{"no function", json::object(), 77157, "VF selection required!"},
		{"unknown function", {{"function", 4}}, 77156, "invalid function selection: VF missing! No function with order:4"},
		{"pointer without slash", {{"function", 2}, {"subset", "view"}}, 77651, "parse error: "},
		{"missing member", {{"function", 2}, {"subset", "/nothing"}}, 77651, "out of range: "},
		{"patch of a missing path", {{"function", 2}, {"patch", {{{"op", "remove"}, {"path", "/nothing"}}}}}, 77651,
		 "out of range: "},
		{"failed test", {{"function", 2}, {"patch", {{{"op", "test"}, {"path", "/title"}, {"value", "x"}}}}}, 77651,
		 "json error: "},
		{"subset not a string", {{"function", 2}, {"subset", 3}}, 77651, "type error: "},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const json error = error_of(s.command("document", c.param));
		EXPECT_EQ(error["errorId"], c.id);
		// rfind with position 0 can match at the start alone, which makes this a test for the
		// prefix.
		EXPECT_EQ(error["errorString"].get<std::string>().rfind(c.prefix, 0), 0u) << error.dump();
	}
	EXPECT_EQ(s.dir.read("instances/2/SUI.json"), before);
	// Comes after the comparison above because it overwrites the file. Plain reading must answer a
	// parse error too.
	s.dir.put("instances/2/SUI.json", "{broken");
	EXPECT_EQ(error_of(s.command("document", {{"function", 2}}))["errorString"].get<std::string>().rfind("parse error: ", 0), 0u);
}

} // namespace
