// The JSON views of a vision function, a websocket message applied to its
// banks, and its instance document SUI.json.
#include <iostream>
#include <sstream>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "probe_function.h"

namespace {

namespace fs = boost::filesystem;
using nlohmann::json;

// std::cerr, where a message with general and specific inputs is reported.
class CerrCapture : public StreamCapture {
public:
	CerrCapture() : StreamCapture(std::cerr) {}
};

// The step machine is not run here unless a test calls f.run(); most tests bind the blocks by hand
// and then look at the views, or at the raw bytes, directly.
class Views : public ProbeTest {
protected:
	// Attaches the banks to the host blocks without a step, so the blocks stay bound for the rest
	// of the test. Before this call the inputs and outputs of a view have nothing to show.
	void bind() { f.vf->bind_memory(f.mem.input_block(), f.mem.output_block(), &f.config); }
	uint8_t gain() { return uint8_t(f.section(f.mem.input_block(), DATA_ID_CYCLIC)[probe::gain_at]); }
	// Reads the stored bytes straight from the input section rather than through a bank, so a
	// message is judged by what it left in the block. memcpy makes the read independent of the
	// alignment at level_at.
	uint16_t level()
	{
		uint16_t v;
		std::memcpy(&v, f.section(f.mem.input_block(), DATA_ID_CYCLIC) + probe::level_at, 2);
		return v;
	}

	ProbeFunction f;
};

TEST_F(Views, InfoViewListsItsKeysInOrderAndTheFullViewAddsThePaths)
{
	EXPECT_EQ(f.vf->info_json(false).dump(), R"({"name":"First","order":1})");
	const json full = f.vf->brief_json(true);
	const std::string shared = f.dir.path() + "/shared/Probe";
	EXPECT_EQ(full, json({{"name", "First"},
			      {"order", 1},
			      {"type", "Probe"},
			      {"shared_path", shared},
			      {"instance_path", f.dir.path() + "/instances/1"},
			      {"config_path", shared + "/template-config.xml"}}));
	// rfind with position 0 is a starts-with test. The full view is a plain json object, which
	// sorts its keys, so config_path comes before instance_path and name.
	EXPECT_EQ(full.dump().rfind("{\"config_path\":", 0), 0u);
}

TEST_F(Views, InputOutputViewGathersTheBanksAndTheFunctionsOwnKeys)
{
	bind();
	f.set_gain(4);
	f.set_level(300);
	const json view = f.vf->io_json(true);
	// The plain input comes before the volatile one here, the reverse of the order in state_json,
	// where Gain precedes Level.
	const json inputs = json::parse(R"([{"Level":300},{"Gain":4}])");
	EXPECT_EQ(view["inputs"], inputs);
	// The specific members are objects keyed by the function's number, here 1, and repeat the same
	// list as the general member.
	EXPECT_EQ(view["specific_input"], json({{"1", inputs}}));
	EXPECT_EQ(view["params"], json::parse(R"([{"MinGrey":7}])"));
	EXPECT_EQ(view["specific_param"]["1"], view["params"]);
	EXPECT_EQ(view["outputs"][3], json::parse(R"({"ErrorId":0})"));
	EXPECT_EQ(view["specific_output"]["1"], view["outputs"]);
	EXPECT_EQ(view["function"], f.vf->info_json(false));
	EXPECT_FALSE(view.contains("iconic_outputs")) << "no websocket run";

	const json brief = f.vf->io_json(false);
	// The short view drops the general lists and keeps the ones keyed by function number, so a
	// reader of the short form has to look under specific_input.
	for (const char* key : {"inputs", "outputs", "params"})
		EXPECT_FALSE(brief.contains(key)) << key;
	EXPECT_EQ(brief["specific_input"], view["specific_input"]);
}

TEST_F(Views, InputsOfAFunctionWithOnlyVolatilesAreTheVolatilesElements)
{
	// Gain is volatile already; turning Level's role as well leaves no plain inputs at all. The
	// load after the edit is needed for the function to be built from the changed description.
	f.dir.edit("shared/Probe/template-config.xml", "Role=\"Input\"", "Role=\"Volatile\"");
	f.load();
	bind();
	const json view = f.vf->io_json(true);
	ASSERT_TRUE(view["inputs"].is_array());
	EXPECT_EQ(view["inputs"].size(), 2u);
	EXPECT_EQ(view["inputs"][0].begin().key(), "Gain");
}

TEST_F(Views, StateViewShowsMappedBanksStateAndFeatures)
{
	// Constants and parameters can be shown before binding because they do not live in the input
	// and output blocks; the two banks that do are null until bind().
	json state = f.vf->state_json();
	EXPECT_EQ(state["constants"], json::parse(R"([{"Scale":3}])"));
	EXPECT_EQ(state["params"], json::parse(R"([{"MinGrey":7}])"));
	EXPECT_TRUE(state["inputs"].is_null()) << "not bound";
	EXPECT_TRUE(state["outputs"].is_null());
	EXPECT_EQ(state["state"], "start");
	EXPECT_EQ(state["features"], "none");
	EXPECT_EQ(state["function"], f.vf->brief_json(true));

	f.set_gain(9);
	f.set_level(2);
	bind();
	state = f.vf->state_json();
	EXPECT_EQ(state["inputs"], json::parse(R"([{"Gain":9},{"Level":2}])")) << "volatiles first";
	EXPECT_EQ(state["outputs"].size(), 5u);
}

// One specific_input value of a message and the Level expected after it. The value -1 can stand
// for unchanged because a stored uint16_t is never negative.
struct SpecificInput {
	const char* name;
	const char* selection;
	int level; // -1: unchanged
};

class SpecificInputs : public Views, public ::testing::WithParamInterface<SpecificInput> {
};

// The function is number 1 with the name First, and Level starts at 5. Given both members, 11
// under "1" wins over 22 under "First"; members for "2" or "Second" leave the 5, and so does an
// array, which has no members to look up.
TEST_P(SpecificInputs, MemberNamedByNumberWinsOverMemberNamedByName)
{
	bind();
	f.set_level(5);
	json message = {{"param", {{"specific_input", json::parse(GetParam().selection)}}}};
	CerrCapture err;
	f.vf->ws_consume_js(message, false);
	EXPECT_EQ(level(), GetParam().level < 0 ? 5 : GetParam().level);
	// A specific input on its own is no conflict, and neither foreign nor misshapen selections are
	// reported.
	EXPECT_EQ(err.text(), "");
}

INSTANTIATE_TEST_SUITE_P(
	Views, SpecificInputs,
	::testing::Values(SpecificInput{"NumberAndName", R"({"1":[{"Level":11}],"First":[{"Level":22}]})", 11},
			  SpecificInput{"NameOnly", R"({"First":[{"Level":22}]})", 22},
			  SpecificInput{"OtherFunction", R"({"2":[{"Level":33}],"Second":[{"Level":44}]})", -1},
			  SpecificInput{"NotAnObject", R"([{"Level":55}])", -1}),
	[](const auto& info) { return std::string(info.param.name); });

TEST_F(Views, GeneralAndSpecificInputsApplyBothTheSpecificLastWithAWarning)
{
	// The general list writes Level 7 and Gain 3, then the specific one writes Level 9. Gain keeps
	// its 3, which shows that the general list was applied and not skipped.
	bind();
	json message = json::parse(R"({"param":{"inputs":[{"Level":7},{"Gain":3}],
		"specific_input":{"First":[{"Level":9}]}}})");
	CerrCapture err;
	f.vf->ws_consume_js(message, true);
	EXPECT_EQ(level(), 9);
	EXPECT_EQ(gain(), 3);
	EXPECT_EQ(err.text(), "VF::ws_consume_js, VF= 1=>First has multiple inputs 'inputs' and 'specific_input'\n");
}

TEST_F(Views, ChangedParametersAreSavedAndSentToTheProceduresAgain)
{
	// The run brings the function to execute with MinGrey 7 already handed over; from there a
	// return to an earlier state can be seen.
	f.run();
	ASSERT_EQ(f.vf->state(), VFStepState::execute);
	json same = json::parse(R"({"param":{"params":[{"MinGrey":7}]}})");
	f.vf->ws_consume_js(same, true);
	EXPECT_EQ(f.vf->state(), VFStepState::execute) << "nothing changed";

	json message = json::parse(R"({"param":{"specific_param":{"1":[{"MinGrey":42}]}}})");
	f.vf->ws_consume_js(message, false);
	// The file holds the raw parameter block, here the single byte 42, which is 0x2a. Falling back
	// to peek_pv makes the next steps pass through set_parameters again.
	EXPECT_EQ(f.dir.read("instances/1/params.bin"), "\x2a");
	EXPECT_EQ(f.vf->state(), VFStepState::peek_pv);
}

TEST_F(Views, SuiIsWrittenOnOneLineThroughSuiNew)
{
	// The keys are given out of order on purpose: the file has them sorted, without spaces or a
	// line end, and with the umlaut as plain UTF-8 rather than an escape.
	const json document = json::parse(R"({"b":[1,2],"a":"Grün"})");
	f.vf->write_sui(document);
	EXPECT_EQ(f.dir.read("instances/1/SUI.json"), R"({"a":"Grün","b":[1,2]})");
	EXPECT_FALSE(fs::exists(f.dir.instance("SUI.new")));
	EXPECT_EQ(f.vf->read_sui(), document);
	EXPECT_EQ(sui_path(*f.vf).string(), f.dir.instance("SUI.json"));
}

TEST_F(Views, FailedSuiWriteKeepsTheOldDocument)
{
	f.vf->write_sui(json{{"old", 1}});
	// A directory where the temporary file should go: it cannot be written.
	fs::create_directory(f.dir.instance("SUI.new"));
	// The failure comes before SUI.json is touched, so the old document still reads back.
	EXPECT_THROW(f.vf->write_sui(json{{"new", 2}}), std::runtime_error);
	EXPECT_EQ(f.vf->read_sui(), json({{"old", 1}}));
	// The blocking directory has to go, or the second half would fail for the first half's reason.
	fs::remove(f.dir.instance("SUI.new"));

	// A target that a rename cannot replace.
	fs::remove(f.dir.instance("SUI.json"));
	// A file cannot be renamed over a directory. This time the temporary file does get written, so
	// the failed write also has to remove it, as the last check shows.
	fs::create_directories(f.dir.instance("SUI.json/keep"));
	EXPECT_THROW(f.vf->write_sui(json{{"new", 2}}), std::runtime_error);
	EXPECT_TRUE(fs::is_directory(f.dir.instance("SUI.json/keep")));
	EXPECT_FALSE(fs::exists(f.dir.instance("SUI.new")));
}

TEST_F(Views, MissingOrMalformedSuiFailsWithTheParseError)
{
	// A file that is not there gives the same exception type as the truncated one below, so a
	// caller needs one handler for both.
	EXPECT_THROW(f.vf->read_sui(), json::parse_error);
	f.dir.put("instances/1/SUI.json", "{\"a\":");
	EXPECT_THROW(f.vf->read_sui(), json::parse_error);
}

} // namespace
