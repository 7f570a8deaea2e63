// Bodies run in a safe interpreter: nothing outside it can be reached.
#include "engine_fixture.h"

#include <filesystem>

using HDevEngineCpp::HDevEngineException;

TEST_F(EngineTest, BodiesCannotRunProgramsOrTouchFiles)
{
	std::string victim = dir + "/victim";
	std::string scripts[] = {
		"exec touch " + victim,
		"open " + victim + " w",
		"file delete " + dir,
		"file exists /etc/passwd",
		"socket localhost 22",
		"source /etc/passwd",
		"load libc.so.6",
		"cd /",
		"glob /*",
		"exit 1",
		"interp invokehidden {} exec touch " + victim,
		"set child [interp create]; $child eval {exec touch " + victim + "}",
		"encoding system utf-8",
	};
	int n = 0;
	for (const auto& script : scripts) {
		SCOPED_TRACE(script);
		// The counter gives every script a procedure name of its own, escape0 to escape12.
		auto call = call_of({"escape" + std::to_string(n++), {}, {}, {}, {}, script + "\n"});
		try {
			call.Execute();
			ADD_FAILURE() << "ran";
		} catch (const HDevEngineException& e) {
			// The category tells a command refused while the body ran from a procedure that failed
			// for another reason.
			EXPECT_EQ(e.Category(), HDevEngineException::ExceptionExecution) << e.Message();
			EXPECT_EQ(e.ProgLineNum(), 1);
		}
	}
	// Checked after all scripts, since a command could do its damage and still throw.
	EXPECT_FALSE(std::filesystem::exists(victim));
	EXPECT_TRUE(std::filesystem::exists(dir));
}

TEST_F(EngineTest, BodiesCannotSpoilTheInterpreterForLaterCalls)
{
	// Leans on what the scripts below attack: threshold, set, count_obj, lindex and the error for
	// an unknown command. With lindex aliased to list, for example, Second would be "{1 2} 1"
	// instead of 2.
	Proc healthy{"healthy", {"Img"}, {}, {}, {"N", "Second", "Typo"},
		     "threshold $Img R 100 255\nconnection $R C\ncount_obj $C N\n"
		     "set Second [lindex [list 1 2] 1]\n"
		     "catch {no_such_command} Typo\nset Typo [text $Typo]\n"};
	const char* damage[] = {
		"rename threshold {}",
		"rename set {}",
		"proc count_obj {args} {return}",
		"proc healthy {args} {}",
		"proc unknown {args} {return 42}",
		"coroutine list apply {{} {yield 1}}",
		"oo::class create lindex",
		"trace add execution set enter puts",
		"after 0 {rename set {}}",
		"namespace delete ::tcl",
		"interp alias {} lindex {} list",
	};
	// Two separate squares of grey 200 on 0 pass the threshold of 100, so connection yields two
	// regions and N is 2.
	HalconCpp::HImage img = image_with_squares(32, 32, 0, {{2, 2, 4}, {20, 20, 4}}, 200);
	engine.AddProcedurePath(library("healthy.xml", {healthy}).c_str());
	int n = 0;
	for (const char* script : damage) {
		SCOPED_TRACE(script);
		auto bad = call_of({"damage" + std::to_string(n++), {}, {}, {}, {}, std::string(script) + "\n"});
		// Whether the damage throws or succeeds does not matter; the healthy call after it
		// decides.
		try {
			bad.Execute();
		} catch (const HDevEngineException&) {
		}
		auto call = HDevEngineCpp::HDevProcedure("healthy").CreateCall();
		call.SetInputIconicParamObject("Img", img);
		call.Execute();
		EXPECT_EQ(call.GetOutputCtrlParamTuple("N"), HalconCpp::HTuple(2));
		EXPECT_EQ(call.GetOutputCtrlParamTuple("Second"), HalconCpp::HTuple(2));
		EXPECT_EQ(call.GetOutputCtrlParamTuple("Typo"), HalconCpp::HTuple("invalid command name \"no_such_command\""));
	}
}
