// "execute": runs of the sample program on the websocket memory's image.
#include <cmath>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "command_session.h"

using nlohmann::json;

namespace {

// Outputs of the sample program in its result section.
constexpr size_t status_at = 0, mean_grey_at = 8, count_at = 10;

// The value of name in a bank document.
json bank_value(const json& document, const std::string& name)
{
	// Each entry maps one port name to its value, as {"MeanGrey": 100}; the first entry that has
	// the name wins.
	for (const json& entry : document)
		if (entry.contains(name))
			return entry[name];
	// Null is unequal to every number, so a port absent from the document fails a comparison with
	// 0 instead of passing as a zero result.
	return nullptr;
}

TEST(Execute, AllFunctionsRunOnTheImageAndTheReplyCarriesBanksAndEveryFunction)
{
	CommandSession s;
	s.fill_image(100);
	// The uniform grey of 100 lies above the threshold of 50, so the whole image counts as one
	// blob and the mean is exactly 100.
	const json reply = s.command("execute", {{"inputs", json::array({{{"Threshold", 50}}})}});
	ASSERT_FALSE(reply["meta"].contains("error")) << reply.dump();
	EXPECT_EQ(reply["meta"]["command"], "execute");
	EXPECT_EQ(reply["meta"]["program"]["name"], "Sample");
	EXPECT_FALSE(reply["meta"].contains("VSM")) << "status meta without detail";
	const json& p = reply["param"];
	EXPECT_EQ(bank_value(p["outputs"], "MeanGrey"), 100);
	EXPECT_EQ(bank_value(p["outputs"], "Count"), 1);
	EXPECT_EQ(bank_value(p["outputs"], "Status"), 0);
	// With the whole program running, its banks and the reply's plain banks are the same; they
	// differ once a single function is selected.
	EXPECT_EQ(p["vp_outputs"], p["outputs"]);
	EXPECT_EQ(bank_value(p["inputs"], "Threshold"), 50);
	EXPECT_EQ(p["vp_inputs"], p["inputs"]);
	EXPECT_TRUE(p["iconic_outputs"].is_null()) << "two functions ran";
	ASSERT_EQ(p["function"].size(), 2u);
	EXPECT_EQ(p["function"][0]["name"], "Grey");
	EXPECT_EQ(p["function"][1]["name"], "Blobs");
	// The keys of these objects are the functions' numbers as strings: "1" is Grey and "2" is
	// Blobs.
	for (const char* key : {"specific_input", "specific_output", "specific_param", "specific_iconic_output"}) {
		SCOPED_TRACE(key);
		EXPECT_TRUE(p[key].contains("1"));
		EXPECT_TRUE(p[key].contains("2"));
	}
	EXPECT_EQ(bank_value(p["specific_output"]["2"], "Count"), 1);
	EXPECT_EQ(s.result_u16(mean_grey_at), 100) << "the results stay in the websocket memory";
	EXPECT_EQ(s.vp().output_bank.base(), nullptr) << "unbound when the command ends";
	EXPECT_EQ(s.vp().status_data, nullptr) << "the image runs' locations untouched";

	// The image is unchanged, so only the threshold decides: 100 is below 200 and the blob count
	// drops from 1 to 0.
	const json dark = s.command("execute", {{"vp_inputs", json::array({{{"Threshold", 200}}})}});
	EXPECT_EQ(bank_value(dark["param"]["outputs"], "Count"), 0) << "vp_inputs applied";
}

TEST(Execute, ASelectedFunctionRunsAloneAndGivesItsOwnInputsAndOutputs)
{
	CommandSession s;
	s.fill_image(60);
	const json reply = s.command("execute", {{"function", "Grey"}});
	ASSERT_FALSE(reply["meta"].contains("error")) << reply.dump();
	const json& p = reply["param"];
	ASSERT_EQ(p["function"].size(), 1u);
	EXPECT_EQ(p["function"][0]["name"], "Grey");
	// For a single function the plain banks are that function's own, while vp_outputs still spans
	// the program, including the Count that Blobs did not set.
	EXPECT_EQ(p["outputs"], p["specific_output"]["1"]);
	EXPECT_EQ(p["inputs"], p["specific_input"]["1"]);
	EXPECT_EQ(bank_value(p["outputs"], "MeanGrey"), 60);
	EXPECT_EQ(bank_value(p["vp_outputs"], "MeanGrey"), 60);
	EXPECT_EQ(bank_value(p["vp_outputs"], "Count"), 0) << "Blobs did not run";
	EXPECT_FALSE(p["specific_output"].contains("2"));

	// An empty selection is valid and differs from an unknown function: the command succeeds with
	// null outputs and no error.
	const json none = s.command("execute", {{"function", json::array()}});
	ASSERT_FALSE(none["meta"].contains("error")) << none.dump();
	EXPECT_TRUE(none["param"]["outputs"].is_null()) << "no function chosen";
}

TEST(Execute, SelectionOfAFunctionTheProgramLacksRunsNothing)
{
	CommandSession s;
	s.fill_image(100);
	// The array pairs the existing function 2 with an unknown name: one entry that matches nothing
	// refuses the whole selection.
	for (const json& function : {json(7), json(263), json(-1), json::array({2, "x"})}) {
		SCOPED_TRACE(function.dump());
		const json reply = s.command("execute", {{"function", function}});
		EXPECT_EQ(error_of(reply)["errorId"], 77156);
		// The search stops before the part of the text that depends on the selection, so one
		// expectation serves for numbers, negative numbers and names.
		EXPECT_NE(error_of(reply)["errorString"].get<std::string>().find("invalid function selection: VF missing! No function with"),
			  std::string::npos);
		EXPECT_EQ(s.result_u16(mean_grey_at), 0) << "nothing ran";
	}
}

TEST(Execute, ValuesPastABoundAreRefusedBeforeAnyRuns)
{
	CommandSession s;
	s.fill_image(100);
	// One point more than the 8192 a polygon may have. The points lie on a circle of radius 50
	// about (100, 100), inside the image, so their number is what gets refused.
	json::array_t xs(8193), ys(8193);
	for (size_t i = 0; i < xs.size(); i++) {
		xs[i] = 100 + 50 * std::cos(double(i) / 1000);
		ys[i] = 100 + 50 * std::sin(double(i) / 1000);
	}
	const json polygon = json::array({json::array({{{"type", "xld_poly"}, {"format", "xld_poly"}, {"x", xs}, {"y", ys}}})});
	const json::array_t long_list(65537, 1);
	// Each row passes a different bound: one list is 65537 items long, one item too many; the
	// polygon has 8193 points; the 17 lists are each at the permitted 65536 items, but together
	// make 1114112 values, more than 1048576.
	const struct Case {
		const char* name;
		json param;
		const char* text;
	} cases[] = {
		{"a list of 65537 items", {{"params", {{{"MinArea", long_list}}}}}, "a list value has more than 65536 items"},
		{"a function's region past a bound", {{"function", 2}, {"specific_input", {{"2", {{{"Roi", polygon}}}}}}},
		 "region too large: more than 8192 points in a contour or polygon"},
		{"17 lists of 65536 items", {{"inputs", json::array_t(17, {{"x", json::array_t(65536, 1)}})}},
		 "parameter values: more than 1048576"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(error_of(s.command("execute", c.param)),
			  json({{"errorId", 77391}, {"errorSource", 0}, {"errorString", std::string("error in input data: ") + c.text}}));
		EXPECT_EQ(s.result_u16(mean_grey_at), 0) << "nothing ran";
	}
}

TEST(Execute, FailingFunctionsZeroTheResultsAndSetStatus)
{
	// Each row makes function 2 fail, hence errorSource 2. The status word does not repeat the
	// error id: 77155 and 10001 both give 16, while 5 gives 8.
	const struct Case {
		const char* name;
		std::function<void(SampleProgram&)> prepare;
		json error;
		uint16_t status;
	} cases[] = {
		{"no region of interest", [](SampleProgram& d) { boost::filesystem::remove(d.file("instances/2/roi.hobj")); },
		 {{"errorId", 77155}, {"errorSource", 2}, {"errorString", "empty surfaced ROI passed"}}, 16},
		{"error id 10001",
		 [](SampleProgram& d) {
			 // The replaced procedure body sets a text and a non-zero ErrorId; the reply's error
			 // string joins them as "10001 lens covered".
			 d.set_body(SampleProgram::blob_library, "blob_count_execute",
				    "set_global_ctrl_var gErrorString [text \"lens covered\"]\nset ErrorId 10001\n");
		 },
		 {{"errorId", 10001}, {"errorSource", 2}, {"errorString", "VF returned non-zero ErrorId: 10001 lens covered"}},
		 16},
		{"error id 5",
		 [](SampleProgram& d) {
			 d.set_body(SampleProgram::blob_library, "blob_count_execute",
				    "set_global_ctrl_var gErrorString [text \"dim\"]\nset ErrorId 5\n");
		 },
		 {{"errorId", 5}, {"errorSource", 2}, {"errorString", "VF returned non-zero ErrorId: 5 dim"}}, 8},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// The preparation alters the program's files, so each row gets a session and a program of
		// its own.
		CommandSession s(true, c.prepare);
		s.fill_image(100);
		const json reply = s.command("execute");
		EXPECT_EQ(error_of(reply), c.error);
		EXPECT_EQ(s.result_u16(status_at), c.status);
		// The image's mean is 100, so a 0 here shows that a failure in Blobs leaves no result of
		// Grey behind.
		EXPECT_EQ(s.result_u16(mean_grey_at), 0) << "results zeroed after the failure";
		EXPECT_FALSE(s.vp().busy);
		EXPECT_EQ(s.vp().output_bank.base(), nullptr);
	}
}

TEST(Execute, AnEngineErrorAnswersTheEngineErrorMeta)
{
	CommandSession s(true, SampleVariant::engine_error);
	s.fill_image(100);
	const json meta = s.command("execute")["meta"];
	EXPECT_EQ(meta["errorId"], 77552);
	// Searching backwards from position 0 can match only at the start, which makes this a prefix
	// test; the text after the prefix comes from the engine.
	EXPECT_EQ(meta["errorString"].get<std::string>().rfind("caught exception during _execute: ", 0), 0u);
	EXPECT_FALSE(meta.contains("VSM"));
	EXPECT_EQ(s.vp().output_bank.base(), nullptr) << "unbound however the command ends";
}

TEST(Execute, IncompatibleProgramsAndMissingMemoryAreRefused)
{
	CommandSession osprey(true, SampleVariant::osprey_only);
	// The program variant suits another camera family than the one set here, so the host model
	// alone makes function 2 incompatible.
	osprey.vp().set_camera_model(uint8_t(CameraModel::Kestrel));
	// The incompatible function is named in the text, yet errorSource stays 0, unlike the 2
	// answered when a function fails while it runs.
	EXPECT_EQ(error_of(osprey.command("execute")),
		  json({{"errorId", 77557},
			{"errorSource", 0},
			{"errorString", "Vision Function #2 is not compatible with runtime host camera family Kestrel"}}));

	// An online session has no image memory until blocks are provided, so execute has nothing to
	// run on.
	CommandSession online(false);
	EXPECT_EQ(error_of(online.command("execute"))["errorId"], 77556);
}

} // namespace
