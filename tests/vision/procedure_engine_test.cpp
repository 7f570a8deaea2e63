// The procedure engine and runner: which procedures a prefix finds and under
// which stage names, loading once per prefix, the engine settings and how an
// engine undoes only its own, and one timed run of a stage.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HDevEngineCpp.h"
#include "parameter_bank.h"
#include "procedure_engine.h"
#include "procedure_runner.h"
#include "program_dir.h"
#include "vision_function.h"

namespace {

using HalconCpp::HTuple;

// A procedure library of procedures that each answer ErrorId 0; a body
// given for a name replaces that.
std::string library(const std::vector<std::string>& names, const std::string& body = "set ErrorId 0")
{
	std::string xml = "<?xml version=\"1.0\"?>\n<procedure_library>\n";
	// The body goes into a CDATA section, so a script may hold characters such as the < in $i <
	// 20000 without escaping. Every name gets the same body.
	for (const std::string& name : names)
		xml += "<procedure name=\"" + name +
		       "\"><interface><control_output name=\"ErrorId\"/></interface><body><![CDATA[\n" + body +
		       "\n]]></body></procedure>\n";
	return xml + "</procedure_library>\n";
}

// Asks a fresh HDevEngine handle for the names. The procedure path belongs to the process, not to
// a handle, so this sees what other engine objects have put there.
std::vector<std::string> path_procedures()
{
	const HTuple names = HDevEngineCpp::HDevEngine().GetProcedureNames();
	std::vector<std::string> out;
	for (HalconCpp::Hlong i = 0; i < names.Length(); i++)
		out.push_back(names[i].S().Str());
	return out;
}

bool on_path(const std::string& procedure)
{
	const auto names = path_procedures();
	return std::find(names.begin(), names.end(), procedure) != names.end();
}

// Stages come in the map's key order, not in library order, so expected lists are written sorted:
// _run stands before init because an underscore sorts before lower-case letters.
std::vector<std::string> stage_names(const ProcedureEngine& engine, const std::string& prefix)
{
	std::vector<std::string> out;
	for (const auto& stage : engine.stages(prefix))
		out.push_back(stage.first);
	return out;
}

// Empties the process-wide procedure path before and after each test, so that one test's library
// can't add matches to the next. The destructor body runs before dir is destroyed, while the
// scratch files still exist.
class Engine : public ::testing::Test {
protected:
	Engine() { HDevEngineCpp::HDevEngine().SetProcedurePath(nullptr); }
	~Engine() override { HDevEngineCpp::HDevEngine().SetProcedurePath(nullptr); }

	std::string put(const std::string& name, const std::string& text)
	{
		dir.write(name, text);
		return dir.file(name);
	}

	ScratchDir dir;
};

struct PrefixCase {
	const char* name;
	const char* prefix;
	std::vector<std::string> procedures;
	std::vector<std::string> stages;
};

class PrefixMatching : public Engine, public ::testing::WithParamInterface<PrefixCase> {
};

TEST_P(PrefixMatching, StageIsTheNameWithoutPrefixAndOneMoreCharacter)
{
	const PrefixCase& c = GetParam();
	ProcedureEngine engine(false, 0, "", false);
	engine.add_procedure_paths({put("lib.xml", library(c.procedures))});
	EXPECT_EQ(engine.procedures(c.prefix), int(c.stages.size()));
	EXPECT_EQ(stage_names(engine, c.prefix), c.stages);
}

INSTANTIATE_TEST_SUITE_P(
	Engine, PrefixMatching,
	::testing::Values(
		PrefixCase{"LongerNameSharingThePrefix", "abc", {"abc_init", "abcd_run"}, {"_run", "init"}},
		PrefixCase{"AnySeparatorCharacter", "abc", {"abc_init", "abcXexecute"}, {"execute", "init"}},
		PrefixCase{"OnlyNamesThatBeginWithThePrefix", "blob", {"blob_init", "my_blob_init"}, {"init"}},
		PrefixCase{"PrefixActsAsRegularExpression", "b.b", {"bob_init", "bxb_execute", "b_b"},
			   {"", "execute", "init"}},
		PrefixCase{"NoMatchGivesAnEmptyEntry", "none", {"abc_init"}, {}}),
	[](const auto& info) { return std::string(info.param.name); });

// The first call stores its result even when it finds nothing, so library files must be on the
// path before a prefix is first asked for.
TEST_F(Engine, APrefixIsSearchedOnlyOnceEvenWhenProceduresAppearLater)
{
	ProcedureEngine engine(false, 0, "", false);
	EXPECT_EQ(engine.procedures("late"), 0);
	engine.add_procedure_paths({put("late.xml", library({"late_init", "late_execute"}))});
	EXPECT_EQ(engine.procedures("late"), 0);
	EXPECT_TRUE(engine.stages("late").empty());

	// fresh adds no path of its own: it finds late.xml because engine is still alive and its entry
	// stands on the shared path.
	ProcedureEngine fresh(false, 0, "", false);
	EXPECT_EQ(fresh.procedures("late"), 2) << "another engine searches for itself";
}

// p_run and pxrun both lose two characters and become run, so they compete for one entry. The
// count is of stages kept, 1, not of procedures matched, 2.
TEST_F(Engine, FirstOfTwoNamesWithTheSameStageIsKept)
{
	ProcedureEngine engine(false, 0, "", false);
	engine.add_procedure_paths({put("lib.xml", library({"p_run", "pxrun"}))});
	EXPECT_EQ(engine.procedures("p"), 1);
	EXPECT_EQ(engine.stages("p").at("run").GetName().Str(), std::string("p_run"));
}

TEST_F(Engine, ProcedureThatCannotBeCompiledIsLoggedAndKept)
{
	ProcedureEngine engine(false, 0, "", true);
	engine.add_procedure_paths({put("lib.xml", library({"jit_ok"})),
				    put("bad.xml", library({"jit_bad"}, "no_such_operator 1"))});
	// Capture starts after the paths are added, so the message comes from procedures(), which
	// compiles what it has matched. A failed compilation costs a log line only: the procedure
	// still counts and keeps its stage.
	ClogCapture log;
	EXPECT_EQ(engine.procedures("jit"), 2);
	EXPECT_NE(log.text().find(" could not JIT-pre-compile jit_bad\n"), std::string::npos) << log.text();
	EXPECT_EQ(log.text().find("could not JIT-pre-compile jit_ok"), std::string::npos);
	EXPECT_EQ(stage_names(engine, "jit"), (std::vector<std::string>{"bad", "ok"}));
}

// The attribute is read through a separate handle, which shows that the flag reaches the
// process-wide settings rather than one object.
TEST_F(Engine, SettingsAreAppliedWhenMade)
{
	HDevEngineCpp::HDevEngine e;
	{
		ProcedureEngine jit(false, 0, "", true);
		EXPECT_EQ(e.GetEngineAttribute("execute_procedures_jit_compiled"), HTuple("true"));
	}
	ProcedureEngine plain(false, 0, "", false);
	EXPECT_EQ(e.GetEngineAttribute("execute_procedures_jit_compiled"), HTuple("false"));
}

// log is declared outside the inner block because the stop message is written when the engine is
// destroyed, and the capture has to outlive that.
TEST_F(Engine, DebugServerStartsWithoutPasswordWhenNoneIsGiven)
{
	HDevEngineCpp::HDevEngine e;
	ClogCapture log;
	{
		ProcedureEngine engine(true, 4711, "", false);
		EXPECT_EQ(e.GetEngineAttribute("debug_port"), HTuple(HalconCpp::Hlong(4711)));
		EXPECT_EQ(e.GetEngineAttribute("debug_wait_for_connection"), HTuple("false"));
		EXPECT_EQ(e.GetEngineAttribute("debug_password"), HTuple("")) << "never set";
		EXPECT_NE(log.text().find("debug server started (port 4711"), std::string::npos) << log.text();
	}
	EXPECT_NE(log.text().find("debug server stopped"), std::string::npos);
}

TEST_F(Engine, DebugPasswordIsSetWhenGiven)
{
	ClogCapture log;
	ProcedureEngine engine(true, 4712, "secret", false);
	EXPECT_EQ(HDevEngineCpp::HDevEngine().GetEngineAttribute("debug_password"), HTuple("secret"));
}

// A program's new engine is made before the old one goes: the old engine
// must leave the new one's procedure path and debug server alone.
TEST_F(Engine, OldEngineTakesOnlyItsOwnPathEntriesAndDebugServerWithIt)
{
	ClogCapture log;
	auto old_engine = std::make_unique<ProcedureEngine>(true, 4713, "", false);
	old_engine->add_procedure_paths({put("old.xml", library({"old_init"}))});
	// Asks for the port the old engine already uses; the server is shared and stops only when the
	// second of the two engines goes.
	auto new_engine = std::make_unique<ProcedureEngine>(true, 4713, "", false);
	new_engine->add_procedure_paths({put("new.xml", library({"new_init"}))});

	old_engine.reset();
	EXPECT_FALSE(on_path("old_init"));
	EXPECT_TRUE(on_path("new_init"));
	EXPECT_EQ(log.text().find("debug server stopped"), std::string::npos) << "the new engine still needs it";
	EXPECT_EQ(new_engine->procedures("new"), 1);

	new_engine.reset();
	EXPECT_FALSE(on_path("new_init"));
	EXPECT_NE(log.text().find("debug server stopped"), std::string::npos);
}

TEST_F(Engine, SetProcedurePathsReplacesThePath)
{
	ProcedureEngine engine(false, 0, "", false);
	engine.add_procedure_paths({put("a.xml", library({"a_init"}))});
	// Unlike add_procedure_paths, this drops what the same engine had added before: a_init is gone
	// afterwards.
	engine.set_procedure_paths({put("b.xml", library({"b_init"})), put("c.xml", library({"c_init"}))});
	EXPECT_EQ(path_procedures(), (std::vector<std::string>{"b_init", "c_init"}));
}

TEST_F(Engine, RunnerForUnknownPrefixOrStageFailsWithMapAt)
{
	ProcedureEngine engine(false, 0, "", false);
	engine.add_procedure_paths({put("lib.xml", library({"known_init"}))});
	// Searching known first lets the second pair pass the prefix lookup and fail on the stage;
	// unknown was never searched, so it fails on the prefix. Both throw from the constructor,
	// before anything runs.
	engine.procedures("known");
	for (const auto& [prefix, stage] : {std::pair<const char*, const char*>{"unknown", "init"}, {"known", "execute"}}) {
		try {
			ProcedureRunner runner(engine, prefix, stage);
			ADD_FAILURE() << prefix << " " << stage;
		} catch (const std::out_of_range& e) {
			EXPECT_STREQ(e.what(), "map::at");
		}
	}
}

TEST_F(Engine, RunWithoutBanksExecutesAndAnswersItsTime)
{
	ProcedureEngine engine(false, 0, "", false);
	engine.add_procedure_paths(
		{put("lib.xml", library({"t_execute"}, "set_global_ctrl_var gRan 1\nfor {set i 0} {$i < 20000} {incr i} {}\nset ErrorId 0"))});
	engine.procedures("t");
	ProcedureRunner runner(engine, "t", "execute");
	// Null banks mean no parameters to hand over. The loop makes the time measurable, the upper
	// limit of 60 seconds would catch a wrong unit, and gRan shows that the body really ran.
	const int32_t microseconds = runner.run(nullptr, nullptr, nullptr, nullptr);
	EXPECT_GT(microseconds, 0) << "a loop of 20000 steps";
	EXPECT_LT(microseconds, 60000000);
	EXPECT_EQ(HDevEngineCpp::HDevEngine().GetGlobalCtrlVarTuple("gRan"), HTuple(HalconCpp::Hlong(1)));
}

TEST_F(Engine, RunHandsInputsInAndReadsOutputsBackInOrder)
{
	ProcedureEngine engine(false, 0, "", false);
	engine.add_procedure_paths({put("lib.xml", R"(<?xml version="1.0"?>
<procedure_library><procedure name="x_run"><interface>
  <control_input name="A"/><control_input name="B"/>
  <control_output name="Sum"/><control_output name="ErrorId"/>
</interface><body><![CDATA[
set Sum [expr {$A + $B}]
set ErrorId 7
]]></body></procedure></procedure_library>
)")});
	engine.procedures("x");
	ParameterBank a("a", {std::make_shared<HostParameter<camera_long>>("A", 2)});
	ParameterBank b("b", {std::make_shared<HostParameter<camera_long>>("B", 3)});
	const auto sum = std::make_shared<HostParameter<camera_long>>("Sum", 0);
	const auto error_id = make_error_id_param(0);
	ParameterBank out("out", {sum});
	ParameterBank more("more", {error_id});
	// Arguments alternate between input and output banks. A = 2 comes from a and B = 3 from b; Sum
	// = 5 goes to out and ErrorId = 7 to more.
	ProcedureRunner(engine, "x", "run").run(&a, &out, &b, &more);
	EXPECT_EQ(sum->get_scalar(), 5);
	EXPECT_EQ(error_id->get_scalar(), 7);
}

// The body sets ErrorId to 3 before it fails, yet the parameter keeps its starting -1, because
// outputs are copied only after a successful call. A caller must not take the bank's value as the
// result of a run that threw.
TEST_F(Engine, FailedExecutionReadsNoOutputs)
{
	ProcedureEngine engine(false, 0, "", false);
	engine.add_procedure_paths({put("lib.xml", library({"f_run"}, "set ErrorId 3\nerror boom"))});
	engine.procedures("f");
	const auto error_id = make_error_id_param(-1);
	ParameterBank out("out", {error_id});
	EXPECT_THROW(ProcedureRunner(engine, "f", "run").run_group(&out, nullptr, nullptr),
		     HDevEngineCpp::HDevEngineException);
	EXPECT_EQ(error_id->get_scalar(), -1);
}

// A program the process keeps in an object with static storage has its
// engine destroyed at exit, after the statics made while it was set up:
// undoing its path entries then must not touch freed memory (the address
// sanitizer ends the process otherwise).
TEST(ProcedureEngineAtExit, AnEngineDestroyedAtExitUndoesItsPathEntries)
{
	GTEST_FLAG_SET(death_test_style, ZOQ_DEATH_TEST_STYLE);
	// The block runs in a child process, so std::exit ends only that one, and it does run static
	// destructors. The optional is constructed before emplace, so statics first created inside the
	// engine calls are destroyed ahead of it.
	EXPECT_EXIT(
		{
			static std::optional<ProcedureEngine> engine;
			engine.emplace(false, 0, "", false);
			engine->add_procedure_paths({ "/nonexistent/procedures" });
			std::exit(0);
		},
		::testing::ExitedWithCode(0), "");
}

} // namespace
