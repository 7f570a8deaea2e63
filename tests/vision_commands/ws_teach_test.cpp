// Model teaching on the sample program: the blob count function keeps
// reference regions as models (models.dat) and its grey threshold as its
// one settings list (widget.dat); the mean grey function teaches nothing.
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "command_session.h"
#include "halcon_json.h"
#include "vf_models.h"
#include "vision_function.h"

using nlohmann::json;

namespace {

// Both paths are relative to the program directory. Instance 2 is the blob function, the same
// number that the requests pass as "function".
const char* const models_file = "instances/2/models.dat";
const char* const widget_file = "instances/2/widget.dat";

// A filled rectangle in the JSON form of regions.
json rectangle(int row1, int col1, int row2, int col2)
{
	// The arrays are created explicitly so that a range without rows gives empty lists instead of
	// null. Each row adds one run: rectangle(1, 1, 2, 2) gives y [1, 2], x1 [1, 1] and x2 [2, 2].
	json rows = json::array(), x1 = json::array(), x2 = json::array();
	for (int r = row1; r <= row2; ++r) {
		rows.push_back(r);
		x1.push_back(col1);
		x2.push_back(col2);
	}
	return json::array({json::array({{{"type", "region"}, {"format", "region_rle"}, {"y", rows}, {"x1", x1},
					   {"x2", x2}, {"operation", "add"}}})});
}

json blob_model(int number, int min_area, const std::string& label, const json& roi)
{
	// The tests read the parameters back by position: MinArea at 0, Label at 1 and, if present,
	// ModelRoi at 2. Keep this order when adding a parameter.
	json params = json::array({{{"MinArea", min_area}}, {{"Label", label}}});
	// A null roi leaves the key out altogether. That is how the tests ask for a modification
	// without a region, and how they provoke the refusal of teaching without one.
	if (!roi.is_null())
		params.push_back({{"ModelRoi", roi}});
	return {{"function", 2}, {"model_type", "Blob"}, {"model_number", number}, {"model_params", params}};
}

// The tuples of a model file's items: the header {1, count}, then per
// model {Number, MinArea, Area, Label} and a region item (not decoded).
std::vector<json> stored_tuples(const std::string& path)
{
	std::vector<json> tuples;
	const VFModels models(path);
	for (const auto& item : models.items) {
		HalconCpp::HTuple t;
		// Items are not told apart beforehand: one that does not deserialize as a tuple throws and
		// is recorded as "region". The placeholder keeps the positions, so a file with n models
		// yields 1 + 2n entries and the second model's tuple is at index 3.
		try {
			t.DeserializeTuple(*item);
		} catch (const HalconCpp::HException&) {
			tuples.push_back("region");
			continue;
		}
		json j;
		tuple2json(j, t);
		tuples.push_back(j);
	}
	return tuples;
}

// The fixture holds no state of its own; each test creates its session and paints it. The expected
// areas follow from the picture: 10 x 20 = 200 pixels, 5 x 5 = 25, and 225 for both. Grey value
// 200 lies above every threshold the tests set successfully (150 and 180) and above the default
// 128.
class Teaching : public ::testing::Test {
protected:
	// Dark image with two bright blobs: 10 x 20 at (100, 100) and 5 x 5
	// at (100, 130).
	void paint(CommandSession& s)
	{
		// Clearing first makes the two blobs the only bright pixels, which the exact areas rely
		// on.
		s.fill_image(0);
		const BlockSection image = s.input_section(DATA_ID_IMAGE);
		// This is the number of bytes per image row and has to match the session's image. Row 100,
		// column 130 is byte 100 * 1280 + 130 = 128130; another width would slant or displace the
		// blobs.
		const int width = 1280;
		for (int r = 100; r < 110; ++r)
			std::memset(image.data + r * width + 100, 200, 20);
		for (int r = 100; r < 105; ++r)
			std::memset(image.data + r * width + 130, 200, 5);
	}

	static json ok_param(const json& reply)
	{
		// An EXPECT is used because ASSERT macros cannot return from a function that yields a
		// value. The failure is recorded and the caller goes on, so callers check sizes before
		// they index.
		EXPECT_FALSE(reply.at("meta").contains("error")) << reply.dump();
		// A reply without "param" gives null, whose size is 0, so the callers' size checks fail
		// cleanly.
		return reply.value("param", json());
	}
};

// The steps build on each other in one session: model 1 is taught, then model 2, which becomes 5,
// and then both are removed. Adding or moving a step changes the counts and positions expected by
// all later ones. The files are read directly after the changes, so the stored contents are
// checked as well as the replies.
TEST_F(Teaching, ModelsAndSettingsAreTaughtListedChangedAndRemovedOnDisk)
{
	CommandSession s;
	paint(s);
	const std::string models = s.dir.file(models_file), widget = s.dir.file(widget_file);

	// the settings list: bright means at least 150
	json lists = ok_param(s.command("set_global_model", {{"function", 2}, {"model_type", "Grey"}, {"model_number", 1},
							    {"model_params", {{{"MinGrey", 150}}}}}));
	// The whole meta object is compared, so any additional key, an error included, fails the test.
	EXPECT_EQ(s.replies().back()["meta"], json({{"command", "set_global_model"}, {"active", 0}}));
	ASSERT_EQ(lists.size(), 1u);
	EXPECT_EQ(lists[0]["model_params"], json::array({{{"MinGrey", 150}}}));
	EXPECT_EQ(lists[0]["function"]["name"], "Blobs");
	EXPECT_EQ(stored_tuples(widget), std::vector<json>({150}));

	// -1: the defaults (number 0) first, then the function's list; the
	// mean grey function has no lists and is skipped
	lists = ok_param(s.command("get_global_models", {{"model_number", -1}, {"model_type", "Grey"}}));
	ASSERT_EQ(lists.size(), 2u) << lists.dump();
	EXPECT_EQ(lists[0]["model_number"], 0);
	// The default stays 128 although 150 has just been stored: number 0 shows the defaults, not
	// the current settings.
	EXPECT_EQ(lists[0]["model_params"], json::array({{{"MinGrey", 128}}}));
	EXPECT_EQ(lists[1]["model_number"], 1);
	EXPECT_EQ(lists[1]["model_params"], json::array({{{"MinGrey", 150}}}));
	EXPECT_EQ(lists[1]["function"]["name"], "Blobs");

	// a region over both blobs: MinArea 0 learns the smaller blob's 25
	// pixels; the bright area 225 comes back as the model's meta
	json taught = ok_param(s.command("teach_model", blob_model(1, 0, "pair", rectangle(90, 90, 120, 140))));
	ASSERT_EQ(taught.size(), 1u) << taught.dump();
	EXPECT_EQ(taught[0]["model_number"], 1);
	EXPECT_EQ(taught[0]["model_params"][0], json({{"MinArea", 25}}));
	EXPECT_EQ(taught[0]["model_params"][1], json({{"Label", "pair"}}));
	EXPECT_EQ(taught[0]["model_meta"], 225) << "one element: the value itself";
	EXPECT_EQ(taught[0]["function"]["name"], "Blobs");
	std::vector<json> stored = stored_tuples(models);
	// One model takes three items: the header, its tuple and its region.
	ASSERT_EQ(stored.size(), 3u);
	EXPECT_EQ(stored[0], json({1, 1}));
	EXPECT_EQ(stored[1], json({1, 25, 225, "pair"}));

	// a second model over the small blob only: one meta per model
	taught = ok_param(s.command("teach_model", blob_model(2, 10, "small", rectangle(95, 125, 110, 140))));
	// Teaching answers with all models of the function, not just the new one, so model 1 is still
	// at index 0.
	ASSERT_EQ(taught.size(), 2u) << taught.dump();
	EXPECT_EQ(taught[0]["model_meta"], 225);
	// The region covers columns 125 to 140. The large blob ends at column 119, so only the 25
	// pixels of the small one count. The given MinArea of 10 is not 0 and is therefore kept
	// instead of learned.
	EXPECT_EQ(taught[1]["model_meta"], 25);
	EXPECT_EQ(taught[1]["model_params"][0], json({{"MinArea", 10}}));
	stored = stored_tuples(models);
	ASSERT_EQ(stored.size(), 5u);
	EXPECT_EQ(stored[3], json({2, 10, 25, "small"}));

	// -1 lists the new model's defaults first, then every model
	json listed = ok_param(s.command("get_models", {{"function", 2}, {"model_number", -1}, {"model_type", "Blob"}}));
	ASSERT_EQ(listed.size(), 3u) << listed.dump();
	EXPECT_EQ(listed[0]["model_number"], 0);
	// The defaults entry has no taught data, so its meta is an empty array, whereas a taught model
	// shows its one value without an array.
	EXPECT_EQ(listed[0]["model_meta"], json::array());
	EXPECT_EQ(listed[1]["model_number"], 1);
	EXPECT_EQ(listed[1]["model_meta"], 225);
	EXPECT_EQ(listed[2]["model_number"], 2);
	EXPECT_EQ(listed[2]["model_meta"], 25);
	for (const json& model : listed)
		EXPECT_EQ(model["function"]["name"], "Blobs");

	// a modification needs no region: model 2 becomes 5 with MinArea 7
	json modify = blob_model(2, 7, "renamed", nullptr);
	// "model_number" selects the stored model and "new_model_number" gives the number it has
	// afterwards.
	modify["new_model_number"] = 5;
	const json modified = ok_param(s.command("modify_model", modify));
	ASSERT_EQ(modified.size(), 2u) << modified.dump();
	EXPECT_EQ(modified[1]["model_number"], 5);
	EXPECT_EQ(modified[1]["model_params"][0], json({{"MinArea", 7}}));
	stored = stored_tuples(models);
	ASSERT_EQ(stored.size(), 5u);
	// Number, MinArea and label are replaced, while the area of 25 remains from the original
	// teaching because no new region was sent. The entry also keeps its place in the file.
	EXPECT_EQ(stored[3], json({5, 7, 25, "renamed"}));

	// the relaxed presence held for the modification only
	const TypedModelParameterBank& bank = s.vp().functions.at(2)->model_bank();
	EXPECT_EQ(bank.templates().at("Blob").roi_presence(), PresenceRequirement::required);
	// The same kind of request without a region that modify_model accepted is refused here, which
	// shows through behaviour what the bank's presence setting showed directly.
	EXPECT_EQ(error_of(s.command("teach_model", blob_model(3, 7, "no region", nullptr))),
		  json({{"errorId", 77154},
			{"errorSource", 0},
			{"errorString", "Broken JSON encountered: JSON did not contain 'ModelRoi' but this is required!"}}));

	// removal answers with what the request named
	const json removed = ok_param(s.command("remove_model", {{"function", "Blobs"}, {"model_number", 1}, {"model_type", "Blob"}}));
	// The answer is a single object here, not a list as for the other model commands, and the
	// function is named even though it could be selected by name or number.
	EXPECT_EQ(removed["model_number"], 1);
	EXPECT_EQ(removed["model_type"], "Blob");
	EXPECT_EQ(removed["function"]["name"], "Blobs");
	stored = stored_tuples(models);
	// Model 5 moves up into the place of the removed model, and the header count drops to 1.
	ASSERT_EQ(stored.size(), 3u);
	EXPECT_EQ(stored[0], json({1, 1}));
	EXPECT_EQ(stored[1], json({5, 7, 25, "renamed"}));

	// the last model removed still rewrites the file
	ok_param(s.command("remove_model", {{"function", 2}, {"model_number", 5}, {"model_type", "Blob"}}));
	// An empty set of models is a file with just the header {1, 0}, not a missing or empty file.
	EXPECT_EQ(stored_tuples(models), std::vector<json>({json({1, 0})}));
	EXPECT_EQ(s.vp().input_bank.base(), nullptr) << "the program's banks are unbound again";
}

TEST_F(Teaching, AProgramLoadedAgainFindsItsTaughtModelsAndSettings)
{
	// The bytes are declared outside the inner block because the first session, with its program
	// directory, ends there. The second session can find the models only through the files copied
	// into its own directory.
	std::string models_bytes, widget_bytes;
	{
		CommandSession s;
		paint(s);
		ok_param(s.command("set_global_model", {{"function", 2}, {"model_type", "Grey"}, {"model_number", 1},
							{"model_params", {{{"MinGrey", 180}}}}}));
		// This region reaches from column 95 to 125 and so holds the large blob alone; the area
		// read back below is therefore 200.
		ok_param(s.command("teach_model", blob_model(4, 3, "kept", rectangle(95, 95, 115, 125))));
		models_bytes = s.dir.read(models_file);
		widget_bytes = s.dir.read(widget_file);
	}
	// The callback receives the new session's program directory, and the saved files are put there
	// under the same relative names.
	CommandSession again(true, [&](SampleProgram& dir) {
		dir.put(models_file, models_bytes);
		dir.put(widget_file, widget_bytes);
	});
	const json listed =
		ok_param(again.command("get_models", {{"function", 2}, {"model_number", 4}, {"model_type", "Blob"}}));
	ASSERT_EQ(listed.size(), 1u) << listed.dump();
	EXPECT_EQ(listed[0]["model_params"][0], json({{"MinArea", 3}}));
	EXPECT_EQ(listed[0]["model_params"][1], json({{"Label", "kept"}}));
	EXPECT_EQ(listed[0]["model_meta"], 200);
	EXPECT_FALSE(listed[0]["model_params"][2]["ModelRoi"].empty()) << "the region came back";
	const json lists = ok_param(again.command("get_global_models", {{"function", 2}, {"model_number", 1}, {"model_type", "Grey"}}));
	// 180 differs from the default 128, so a list that was not read back could not pass for the
	// stored one.
	EXPECT_EQ(lists.at(0)["model_params"], json::array({{{"MinGrey", 180}}}));
}

TEST_F(Teaching, BadRequestsAreAnsweredAndTheProgramStaysUsable)
{
	CommandSession s;
	paint(s);
	// One good model is stored first, so the file exists and a refused request that altered it
	// would show in the comparison at the end.
	ok_param(s.command("teach_model", blob_model(1, 5, "one", rectangle(90, 90, 120, 140))));
	const std::string before = s.dir.read(models_file);
	const json roi = rectangle(90, 90, 120, 140);
	// param is taken by value, so base, listing and grey stay unchanged from case to case. A null
	// value erases the key, which means that a case cannot use this helper to send an explicit
	// null.
	const auto with = [](json param, const char* key, json value) {
		if (value.is_null())
			param.erase(key);
		else
			param[key] = value;
		return param;
	};
	const json base = blob_model(1, 5, "one", roi);
	const json listing = {{"function", 2}, {"model_number", 1}, {"model_type", "Blob"}};
	const json grey = {{"function", 2}, {"model_type", "Grey"}, {"model_number", 1}, {"model_params", {{{"MinGrey", 99}}}}};
	// This is the shared start of the message; cases that also check the lower bound append it, "0
	// " or "-1 " for listings.
	const std::string bad_number = "command failed: \"model_number\" must be an integer from ";
	// documents one past each bound
	const json long_list = json::array_t(65537, 1);
	const json::array_t many_params(256, json{{"MinArea", 5}});
	// Each list has exactly the permitted 65536 items, so only the total breaks a bound: 17 *
	// 65536 = 1114112 is more than 1048576, whereas 16 lists would just reach it.
	const json::array_t many_values(17, json{{"Label", json::array_t(65536, 1)}});
	json::array_t xs(8193), ys(8193);
	// The points lie on a circle of radius 50 around (100, 100), so the coordinates stay between
	// 50 and 150 and only the number of points, 8193, is out of bounds.
	for (size_t i = 0; i < xs.size(); i++) {
		xs[i] = 100 + 50 * std::cos(double(i) / 1000);
		ys[i] = 100 + 50 * std::sin(double(i) / 1000);
	}
	const json polygon = json::array({json::array({{{"type", "xld_poly"}, {"format", "xld_poly"}, {"x", xs}, {"y", ys}}})});
	// Several numbers are chosen to expose silent narrowing. 258 is 256 + 2, so cut to 8 bits it
	// would select the blob function and succeed. -3e9 wrapped to 32 bits would be 1294967296, a
	// positive number that gets past the check for <= 0.
	const struct Case {
		const char* name;
		const char* command;
		json param;
		unsigned error_id;
		unsigned source;
		std::string text; // the start of errorString
	} cases[] = {
		{"no teaching procedures", "teach_model", with(base, "function", 1), 77913, 1,
		 "Feature mismatch! expected: teachable present: none"},
		{"no list procedures", "get_global_models", with(listing, "function", "Grey"), 77913, 1,
		 "Feature mismatch! expected: configurable present: none"},
		{"no function selected", "teach_model", with(base, "function", nullptr), 77157, 0, "VF selection required!"},
		{"function the program lacks", "remove_model", with(listing, "function", 9), 77156, 0,
		 "invalid function selection: VF missing! No function with order:9"},
		{"function number past 8 bits", "get_models", with(listing, "function", 258), 77156, 0,
		 "invalid function selection: VF missing! No function with order:258"},
		{"negative model number", "teach_model", with(base, "model_number", -1), 77118, 0, bad_number + "0 "},
		{"huge model number", "teach_model", with(base, "model_number", 1e12), 77118, 0, bad_number + "0 "},
		{"fractional model number", "set_global_model", with(grey, "model_number", 1.5), 77118, 0, bad_number},
		{"model number as text", "remove_model", with(listing, "model_number", "1"), 77118, 0, bad_number},
		{"negative number to remove", "remove_model", with(listing, "model_number", -1), 77118, 0, bad_number},
		{"listing below -1", "get_models", with(listing, "model_number", -2), 77118, 0, bad_number + "-1 "},
		{"listing without type", "get_models", with(listing, "model_type", nullptr), 77118, 0,
		 "command failed: \"model_type\" must be a string"},
		{"no model number", "teach_model", with(base, "model_number", nullptr), 77154, 0,
		 "Broken JSON encountered: model parameter object lacking 'model_number' key!"},
		{"unknown model type", "teach_model", with(base, "model_type", "Ring"), 77154, 0,
		 "Broken JSON encountered: model_type 'Ring' is unknown!"},
		{"model number 0 refused by the procedure", "teach_model", with(base, "model_number", 0), 36, 2,
		 "VF returned non-zero ErrorId: 36 blob_count: model numbers start at 1, not 0"},
		{"modify number 0", "modify_model", with(base, "model_number", 0), 77118, 0,
		 "command failed: modify_model does not accept model_number <= 0 (it is:0)"},
		{"modify below 32 bits", "modify_model", with(base, "model_number", -3e9), 77118, 0, bad_number},
		{"modify to a negative number", "modify_model", with(base, "new_model_number", -4), 77118, 0,
		 "command failed: \"new_model_number\" must be an integer from 0 "},
		{"modify a model never taught", "modify_model", with(base, "model_number", 8), 31, 2,
		 "VF returned non-zero ErrorId: 31 blob_count: no model 8"},
		{"remove a model never taught", "remove_model", with(listing, "model_number", 8), 31, 2,
		 "VF returned non-zero ErrorId: 31 blob_count: no model 8"},
		{"list of another number", "set_global_model", with(grey, "model_number", 2), 34, 2,
		 "VF returned non-zero ErrorId: 34 blob_count: no settings list 2"},
		{"param not an object", "teach_model", json::array(), 77157, 0, "VF selection required!"},
		{"256 parameters", "teach_model", with(base, "model_params", many_params), 77118, 0,
		 "command failed: \"model_params\" has more than 255 parameters"},
		{"a list of 65537 items", "modify_model", with(base, "model_params", {{{"Label", long_list}}}), 77118, 0,
		 "command failed: \"model_params\": a list value has more than 65536 items"},
		{"a settings list of 65537 items", "set_global_model", with(grey, "model_params", {{{"MinGrey", long_list}}}),
		 77118, 0, "command failed: \"model_params\": a list value has more than 65536 items"},
		{"1114112 values", "teach_model", with(base, "model_params", many_values), 77118, 0,
		 "command failed: \"model_params\": parameter values: more than 1048576"},
		{"a model region past a bound", "teach_model", with(base, "model_params", {{{"ModelRoi", polygon}}}), 77154, 0,
		 "Broken JSON encountered: region too large: more than 8192 points in a contour or polygon"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const json error = error_of(s.command(c.command, c.param));
		EXPECT_EQ(error["errorId"], c.error_id) << error.dump();
		EXPECT_EQ(error["errorSource"], c.source);
		// Only the beginning is compared, so a case may leave out the rest of a message, such as
		// the upper bound of a number.
		EXPECT_EQ(error["errorString"].get<std::string>().substr(0, c.text.size()), c.text) << error.dump();
		// Whichever stage refused the request, the bank has to be unbound and the busy flag
		// cleared, as the next case runs on the same session.
		EXPECT_EQ(s.vp().input_bank.base(), nullptr);
		EXPECT_FALSE(s.vp().busy);
	}
	EXPECT_EQ(s.dir.read(models_file), before) << "no refusal changed the stored models";
	// A normal listing after all the refusals shows that the program still answers and that model
	// 1 has kept its label.
	const json listed = ok_param(s.command("get_models", listing));
	ASSERT_EQ(listed.size(), 1u);
	EXPECT_EQ(listed[0]["model_params"][1], json({{"Label", "one"}}));
}

TEST_F(Teaching, OnlineWithoutAnImageInTheWebsocketMemoryEveryTeachingCommandIsRefused)
{
	CommandSession s(false);
	for (const char* command :
	     {"teach_model", "modify_model", "remove_model", "get_models", "get_global_models", "set_global_model"}) {
		SCOPED_TRACE(command);
		// Every command gets the same request and has to give the same answer about the memory,
		// whatever it would make of the parameters itself.
		EXPECT_EQ(error_of(s.command(command, blob_model(1, 5, "x", rectangle(1, 1, 2, 2)))),
			  json({{"errorId", 77556}, {"errorSource", 0}, {"errorString", "!wsmem->active || !wsmem->input"}}));
	}
}

// Each case replaces the body of one procedure with a Tcl error and calls the command that runs
// it. The error id tells which command failed, and the engine's own text has to reach the reply.
TEST_F(Teaching, EngineFailuresOfTeachingProceduresAreAnsweredByTheirCommand)
{
	const struct Case {
		const char* procedure;
		const char* command;
		json param;
		unsigned error_id;
		// If true, "errorSource" has to be present with the value 2; if false, it may be absent or
		// have another value.
		bool source; // the function's own error reply
	} cases[] = {
		{"blob_count_tool_teach_add_models", "teach_model", blob_model(1, 5, "x", rectangle(90, 90, 120, 140)),
		 77552, true},
		{"blob_count_tool_teach_get_models", "get_models",
		 {{"function", 2}, {"model_number", 1}, {"model_type", "Blob"}}, 77415, false},
		{"blob_count_tool_teach_get_lists", "get_global_models", {{"model_number", 1}, {"model_type", "Grey"}},
		 77416, false},
		{"blob_count_tool_teach_add_lists", "set_global_model",
		 {{"function", 2}, {"model_type", "Grey"}, {"model_number", 1}, {"model_params", {{{"MinGrey", 99}}}}},
		 77417, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.command);
		// The broken body belongs to the program directory, so every case needs a session of its
		// own. Otherwise one case's broken procedure would still be in place for the next.
		CommandSession s(true, [&](SampleProgram& dir) {
			dir.set_body(SampleProgram::blob_library, c.procedure, "error \"lamp broken\"\n");
		});
		paint(s);
		const json meta = s.command(c.command, c.param).at("meta");
		// The default 0 matches none of the expected ids, so a reply without an id fails this
		// check instead of throwing.
		EXPECT_EQ(meta.value("errorId", 0u), c.error_id) << meta.dump();
		EXPECT_NE(meta.value("errorString", "").find("lamp broken"), std::string::npos) << meta.dump();
		EXPECT_EQ(meta.contains("errorSource") && meta["errorSource"] == 2, c.source) << meta.dump();
		EXPECT_FALSE(s.vp().busy);
	}
}

} // namespace
