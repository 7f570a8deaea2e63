// "get_state" and the program status and state objects it returns.
#include <string>

#include <gtest/gtest.h>

#include "command_session.h"

using nlohmann::json;

namespace {

// The last collected reply is read, so get_state has to be the last thing sent before it is taken.
// With no program the meta object leaves out "functions" entirely instead of carrying an empty
// list.
TEST(GetState, WithoutProgramTheStatusSaysNoneLoadedAndOfflineMemoryIsPresent)
{
	DrivenProgram empty;
	empty.start(true);
	empty.send("get_state");
	const json reply = empty.replies.all().back();
	EXPECT_EQ(reply["meta"]["program"], json({{"status", "none loaded"}}));
	EXPECT_FALSE(reply["meta"].contains("functions"));
	EXPECT_EQ(reply["meta"]["VSM"], json({{"offline", true}, {"version", "5.0.0"}}));
	// This must be an ASSERT: back() on an empty array is undefined, so the test has to stop here
	// if nothing came back.
	ASSERT_EQ(reply["param"].size(), 1u) << "only the program state";
	const json state = reply["param"].back();
	EXPECT_EQ(state["wsmem"]["active"], true);
	EXPECT_EQ(state["wsmem"]["input"], "present");
	EXPECT_EQ(state["wsmem"]["output"], "present");
	EXPECT_EQ(state["wsmem"]["image_acquisition"]["imageWidth"], 1280);
	EXPECT_EQ(state["wsmem"]["image_acquisition"]["imageHeightMax"], 1024);
	EXPECT_EQ(state["program"], json({{"program", {{"status", "none loaded"}}}}));
	// state is const, so operator[] cannot insert a missing key; the reply has to hold "existing"
	// with the value null.
	EXPECT_TRUE(state["variables"]["existing"].is_null());
}

TEST(GetState, OnlineBeforeAnyImageIsRefused)
{
	CommandSession s(false);
	const json reply = s.command("get_state");
	EXPECT_EQ(error_of(reply), json({{"errorId", 77556}, {"errorSource", 0}, {"errorString", "!wsmem->active || !wsmem->input"}}));
	EXPECT_FALSE(reply.contains("param"));
}

// All cases share one session, so each case also shows that the one before it left the program
// able to answer.
TEST(GetState, ParamChoosesFunctionsVariablesAndWirings)
{
	CommandSession s;
	const struct Case {
		const char* name;
		json param;
		size_t elements; // function states plus the program state
		bool wirings;
	} cases[] = {
		{"no param", nullptr, 3, false},
		{"wiring, no variables", {{"wiring", true}, {"variables", false}}, 3, true},
		{"function 2", {{"function", 2}}, 2, false},
		{"function by name", {{"function", "Grey"}}, 2, false},
		{"function of another type: all", {{"function", json::array({1})}}, 3, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const json reply = s.command("get_state", c.param);
		ASSERT_FALSE(reply["meta"].contains("error")) << reply.dump();
		EXPECT_EQ(reply["meta"]["program"]["name"], "Sample");
		EXPECT_EQ(reply["meta"]["program"]["status"], "loaded");
		// The path is given in the meta object only; the program state in "param" omits it, as
		// checked below.
		EXPECT_EQ(reply["meta"]["program"]["path"], s.dir.path());
		EXPECT_EQ(reply["meta"]["functions"].size(), 2u);
		ASSERT_EQ(reply["param"].size(), c.elements);
		const json state = reply["param"].back();
		EXPECT_EQ(state["program"]["program"]["name"], "Sample");
		EXPECT_EQ(state["program"]["program"].contains("path"), false) << "without detail";
		const json& configured = state["wirings"]["configured"];
		if (c.wirings) {
			ASSERT_EQ(configured.size(), 5u);
			EXPECT_EQ(configured[0], json({{"src", {{"type", "VP"}, {"property", "Scale"}, {"instance", ""}}},
						       {"dst", {{"type", "VF"}, {"property", "Scale"}, {"instance", "Grey"}}}}));
		} else {
			EXPECT_TRUE(configured.is_null());
		}
		// the program's banks were bound while the state was taken
		EXPECT_TRUE(state["inputs"].is_array());
		EXPECT_TRUE(state["outputs"].is_array());
		// Two elements mean one selected function state followed by the program state. Both such
		// cases carry the "function" key, which the const lookup needs; number 2 is expected to
		// give "Blobs".
		if (c.elements == 2) {
			EXPECT_EQ(reply["param"][0]["function"]["name"], c.param["function"].is_string() ? "Grey" : "Blobs");
		}
	}
	EXPECT_EQ(s.vp().input_bank.base(), nullptr) << "unbound when the command ends";
	EXPECT_EQ(s.vp().output_bank.base(), nullptr);
}

// Function numbers outside 0..255 or not integral are no other function's
// number.
TEST(GetState, SelectionOfAFunctionTheProgramLacksAnswers77156)
{
	CommandSession s;
	// The text has to repeat the number as it was sent. 263 is 256 + 7, so a number cut to 8 bits
	// would be reported as 7, and -1 as 255.
	const struct {
		json function;
		const char* text;
	} cases[] = {
		{7, "No function with order:7"},
		{263, "No function with order:263"},
		{-1, "No function with order:-1"},
		{1.5, "No function with order:1.5"},
		{"Nobody", "No function with name:Nobody"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.function.dump());
		const json reply = s.command("get_state", {{"function", c.function}});
		EXPECT_EQ(error_of(reply)["errorId"], 77156);
		EXPECT_EQ(error_of(reply)["errorString"], std::string("invalid function selection: VF missing! ") + c.text);
		// A refused selection must leave the bank unbound too, just as a successful command does.
		EXPECT_EQ(s.vp().input_bank.base(), nullptr);
	}
}

TEST(GetState, ANonBooleanFlagIsAFailureThatReleasesTheProgram)
{
	CommandSession s;
	const json reply = s.command("get_state", {{"wiring", "yes"}});
	EXPECT_EQ(error_of(reply)["errorId"], 77118);
	// A busy flag left set by the failure would outlive the command, so a second, plain request
	// follows to prove that the full answer of three elements still comes.
	EXPECT_FALSE(s.vp().busy);
	EXPECT_EQ(s.command("get_state")["param"].size(), 3u) << "the next command runs";
}

} // namespace
