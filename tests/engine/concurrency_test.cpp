// Procedures executing on several threads at once, each in its own
// interpreter, sharing the engine's path and globals.
#include "engine_fixture.h"

#include <atomic>
#include <thread>

using HDevEngineCpp::HDevProcedure;
using HDevEngineCpp::HDevProcedureCall;
using namespace HalconCpp;

// Both workers share one HDevProcedure, while each of their 100 rounds makes its own
// HDevProcedureCall, so no call object crosses a thread.
TEST_F(EngineTest, TwoThreadsExecuteProceduresAtTheSameTime)
{
	engine.AddProcedurePath(
		library("count.xml", {{"count_bright", {"Img"}, {}, {"Who"}, {"N", "Echo"},
				       "threshold $Img R 128 255\nconnection $R C\ncount_obj $C N\n"
				       "for {set i 0} {$i < 200} {incr i} {set Echo $Who}\n"
				       "set_global_ctrl_var gLast $Who\n"}})
			.c_str());
	HDevProcedure proc("count_bright");
	ASSERT_TRUE(proc.CompileUsedProcedures());
	HImage three = image_with_squares(64, 64, 0, {{1, 1, 5}, {20, 20, 5}, {40, 40, 5}}, 255);
	HImage five = image_with_squares(64, 64, 0, {{1, 1, 3}, {1, 20, 3}, {1, 40, 3}, {30, 1, 3}, {30, 30, 3}}, 255);

	std::atomic<int> ready{0};
	std::atomic<int> wrong{0};
	auto worker = [&](const HImage& img, Hlong expect, const char* who) {
		// Each worker reports in and spins until both have done so; otherwise the first could
		// finish its rounds before the second starts, and nothing would overlap.
		ready++;
		while (ready.load() < 2)
			std::this_thread::yield();
		for (int i = 0; i < 100; i++) {
			HDevProcedureCall call = proc.CreateCall();
			call.SetInputIconicParamObject("Img", img);
			call.SetInputCtrlParamTuple("Who", HTuple(who));
			call.Execute();
			// Both outputs depend on the worker's own inputs: a mix-up between threads would show
			// as 5 instead of 3 in N, or as the other worker's name in Echo.
			if (call.GetOutputCtrlParamTuple("N") != HTuple(expect) ||
			    call.GetOutputCtrlParamTuple("Echo") != HTuple(who))
				wrong++;
		}
	};
	std::thread a(worker, std::cref(three), 3, "a");
	std::thread b(worker, std::cref(five), 5, "b");
	a.join();
	b.join();
	EXPECT_EQ(wrong.load(), 0);
	// Both workers write gLast in every round and nothing orders their final writes, so either
	// name is right.
	HTuple last = engine.GetGlobalCtrlVarTuple("gLast");
	EXPECT_TRUE(last == HTuple("a") || last == HTuple("b"));

	// The main thread gets an interpreter of its own after the workers ended.
	HDevProcedureCall call = proc.CreateCall();
	call.SetInputIconicParamObject("Img", three);
	// Who is left unset here, so only N is checked.
	call.Execute();
	EXPECT_EQ(call.GetOutputCtrlParamTuple("N"), HTuple(3));
}
