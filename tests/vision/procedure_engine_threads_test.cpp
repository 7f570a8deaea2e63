// Procedure engines made, used and destroyed on two threads at once, as the
// manager's receive thread (applying a program) and the websocket server's
// thread (a command loading one) do: the shared procedure path stays
// consistent and every engine takes only its own entries with it.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HDevEngineCpp.h"
#include "parameter_bank.h"
#include "procedure_engine.h"
#include "procedure_runner.h"
#include "scratch_dir.h"
#include "vision_function.h"

namespace {

std::string library(const std::string& prefix)
{
	return "<?xml version=\"1.0\"?>\n<procedure_library><procedure name=\"" + prefix +
	       "_execute\"><interface><control_output name=\"ErrorId\"/></interface>"
	       "<body>set ErrorId 0</body></procedure></procedure_library>\n";
}

TEST(EngineThreads, EnginesOnTwoThreadsKeepTheirOwnPathEntries)
{
	HDevEngineCpp::HDevEngine().SetProcedurePath(nullptr);
	ScratchDir dir;
	dir.write("one.xml", library("one"));
	dir.write("two.xml", library("two"));
	ProcedureEngine resident(false, 0, "", false);
	dir.write("resident.xml", library("resident"));
	resident.add_procedure_paths({dir.file("resident.xml")});

	const auto work = [&dir](const std::string& prefix, int* failures) {
		for (int i = 0; i < 50; i++) {
			ProcedureEngine engine(false, 0, "", false);
			engine.add_procedure_paths({dir.file(prefix + ".xml")});
			if (engine.procedures(prefix) != 1) {
				++*failures;
				continue;
			}
			const auto error_id = make_error_id_param(-1);
			ParameterBank out("out", {error_id});
			ProcedureRunner(engine, prefix, "execute").run_group(&out, nullptr, nullptr);
			if (error_id->get_scalar() != 0)
				++*failures;
		}
	};
	int failures_one = 0, failures_two = 0;
	std::thread a(work, "one", &failures_one);
	std::thread b(work, "two", &failures_two);
	a.join();
	b.join();
	EXPECT_EQ(failures_one, 0);
	EXPECT_EQ(failures_two, 0);

	const HalconCpp::HTuple names = HDevEngineCpp::HDevEngine().GetProcedureNames();
	ASSERT_EQ(names.Length(), 1);
	EXPECT_EQ(names[0].S().Str(), std::string("resident_execute"));
}

} // namespace
