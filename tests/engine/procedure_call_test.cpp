// Procedure calls: parameters by name, values, iconic objects, errors,
// pre-compilation and global variables.
#include "engine_fixture.h"

#include <functional>

using HDevEngineCpp::HDevEngineException;
using HDevEngineCpp::HDevProcedure;
using HDevEngineCpp::HDevProcedureCall;
using namespace HalconCpp;

// The body only copies its inputs to outputs, so a difference between what goes in and what comes
// out is due to the conversion to Tcl values and back.
TEST_F(EngineTest, ControlParametersPassByNameAndKeepTheirKinds)
{
	HDevProcedureCall call = call_of({"echo", {}, {}, {"A", "B", "C"}, {"X", "Y", "Z", "Sum", "Unset"},
					  "set X $A\nset Y $B\nset Z $C\n"
					  "set Sum [expr {[lindex $A 0] + 1}]\n"});
	HTuple a;
	// One tuple mixes an integer, a real and a text with blanks, so both the element types and the
	// element borders have to survive the trip.
	a.Append(HTuple(1)).Append(HTuple(2.5)).Append(HTuple("text with blanks"));
	call.SetInputCtrlParamTuple("A", a);
	call.SetInputCtrlParamTuple("B", HTuple("12"));
	call.Execute();

	EXPECT_EQ(call.GetOutputCtrlParamTuple("X"), a);
	HTuple y = call.GetOutputCtrlParamTuple("Y");
	ASSERT_EQ(y.Length(), 1);
	EXPECT_EQ(y[0].Type(), eElemString) << "a numeric text must stay a text";
	EXPECT_EQ(call.GetOutputCtrlParamTuple("Z").Length(), 0) << "unset input must arrive empty";
	HTuple sum;
	call.GetOutputCtrlParamTuple("Sum", &sum);
	// The body takes element 0 of A, which is 1, and adds 1.
	EXPECT_EQ(sum, HTuple(2));
	EXPECT_EQ(call.GetOutputCtrlParamTuple("Unset").Length(), 0);
}

TEST_F(EngineTest, NamesTheProcedureDoesNotDeclareAreRefused)
{
	HDevProcedureCall call = call_of({"iface", {"Img"}, {"Reg"}, {"A"}, {"X"}, "set X $A\n"});
	HObject obj;
	obj.GenEmptyObj();
	// The accesses are wrapped in functions so that each one throws inside the try block below and
	// not while the table is built.
	std::vector<std::pair<const char*, std::function<void()>>> cases = {
		{"unknown control input", [&] { call.SetInputCtrlParamTuple("nope", HTuple(1)); }},
		{"output as control input", [&] { call.SetInputCtrlParamTuple("X", HTuple(1)); }},
		{"iconic input as control input", [&] { call.SetInputCtrlParamTuple("Img", HTuple(1)); }},
		{"control input as iconic input", [&] { call.SetInputIconicParamObject("A", obj); }},
		{"iconic output as iconic input", [&] { call.SetInputIconicParamObject("Reg", obj); }},
		{"input as control output", [&] { call.GetOutputCtrlParamTuple("A"); }},
		{"control output as iconic output", [&] { call.GetOutputIconicParamObject("X"); }},
		{"empty name", [&] { call.GetOutputCtrlParamTuple(""); }},
		{"null name", [&] { call.SetInputCtrlParamTuple(nullptr, HTuple(1)); }},
	};
	for (const auto& [what, act] : cases) {
		SCOPED_TRACE(what);
		try {
			act();
			// ADD_FAILURE records the failure and goes on, so one accepted name does not hide the
			// cases after it.
			ADD_FAILURE() << "accepted";
		} catch (const HDevEngineException& e) {
			EXPECT_EQ(e.Category(), HDevEngineException::ExceptionParameter);
			// The error names the procedure whose interface was violated, although its body never
			// ran.
			EXPECT_STREQ(e.ExecProcedureName(), "iface");
		}
	}
}

TEST_F(EngineTest, IconicObjectsAndVectorsPassThroughBodies)
{
	HDevProcedureCall call = call_of({"iconic", {"Img", "Regions"}, {"Bright", "Vec", "Nothing"}, {}, {"N"},
					  "threshold $Img Bright 100 255\n"
					  "set Vec $Regions\n"
					  "count_obj $Regions N\n"});
	// The 4 x 4 square of value 200 is the only part within 100 to 255, which gives Bright its
	// area of 16.
	HImage img = image_with_squares(40, 30, 0, {{5, 5, 4}}, 200);
	// Region corners are inclusive: r1 covers 2 x 2 = 4 pixels and r2 covers 3 rows x 5 columns =
	// 15, so the areas also tell the two apart if their order changes.
	HRegion r1(0, 0, 1, 1), r2(10, 10, 12, 14);
	HObjectVector vec(1);
	vec[0].O() = r1;
	vec[1].O() = r2;
	call.SetInputIconicParamObject("Img", img);
	call.SetInputIconicParamVector("Regions", vec);
	call.Execute();

	// count_obj on the vector counts both of its regions.
	EXPECT_EQ(call.GetOutputCtrlParamTuple("N"), HTuple(2));
	EXPECT_EQ(HRegion(call.GetOutputIconicParamObject("Bright")).Area(), HTuple(16));
	HObjectVector out = call.GetOutputIconicParamVector("Vec");
	ASSERT_EQ(out.Length(), 2);
	EXPECT_EQ(HRegion(out[0].O()).Area(), HTuple(4));
	EXPECT_EQ(HRegion(out[1].O()).Area(), HTuple(15));
	// The body never sets Nothing; a declared output left unset reads as an empty object or an
	// empty vector, not as an error.
	EXPECT_EQ(call.GetOutputIconicParamObject("Nothing").CountObj(), 0);
	EXPECT_EQ(call.GetOutputIconicParamVector("Nothing").Length(), 0);
}

TEST_F(EngineTest, HandlesRoundTripAndBodiesCallProceduresOfThePath)
{
	// double_it has to be on the path before the call runs, because the body of dicts uses it like
	// a command.
	engine.AddProcedurePath(library("helpers.xml", {{"double_it", {}, {}, {"In"}, {"Out"},
							  "set Out [expr {$In * 2}]\n"}})
					.c_str());
	HDevProcedureCall call = call_of({"dicts", {}, {}, {"Dict"}, {"Copy", "Twice"},
					  "get_dict_tuple $Dict value V\n"
					  "double_it $V Twice\n"
					  "create_dict Copy\n"
					  "set_dict_tuple $Copy twice $Twice\n"
					  "set_dict_tuple $Copy self $Dict\n"});
	HDict dict;
	dict.SetDictTuple("value", HTuple(21));
	call.SetInputCtrlParamTuple("Dict", HTuple(dict));
	call.Execute();

	// The value travels from the host's dictionary through V into double_it: 21 * 2 = 42.
	EXPECT_EQ(call.GetOutputCtrlParamTuple("Twice"), HTuple(42));
	HTuple copy = call.GetOutputCtrlParamTuple("Copy");
	ASSERT_EQ(copy.Length(), 1);
	ASSERT_EQ(copy[0].Type(), eElemHandle);
	HDict made(copy[0].H());
	EXPECT_EQ(made.GetDictTuple("twice"), HTuple(42));
	// The handles themselves are compared, so a new dictionary with equal contents would not pass.
	EXPECT_TRUE(made.GetDictTuple("self")[0].H() == dict) << "handle must come back as the same dictionary";
}

TEST_F(EngineTest, BodyErrorsNameTheInnermostProcedureAndLine)
{
	engine.AddProcedurePath(library("inner.xml", {{"inner", {}, {}, {"A"}, {}, "set x 1\n\nerror \"boom $A\"\n"}}).c_str());
	HDevProcedureCall call = call_of({"outer", {}, {}, {}, {"Out"}, "set Out 1\ninner 7\n"});
	try {
		call.Execute();
		FAIL() << "no error";
	} catch (const HDevEngineException& e) {
		EXPECT_EQ(e.Category(), HDevEngineException::ExceptionExecution);
		EXPECT_STREQ(e.ExecProcedureName(), "inner");
		EXPECT_EQ(e.ProgLineNum(), 3);
		EXPECT_STREQ(e.ProgLineName(), "error");
		// The message is the Tcl error text with $A already replaced by the 7 that outer passed.
		EXPECT_STREQ(e.Message(), "boom 7");
	}
	// Out was set to 1 before inner failed, yet the caller must not see this partial result.
	EXPECT_EQ(call.GetOutputCtrlParamTuple("Out").Length(), 0) << "outputs of a failed call must be empty";

	HDevProcedureCall op = call_of({"bad_operator", {"Img"}, {"R"}, {}, {}, "\nthreshold $Img R low 255\n"});
	try {
		op.Execute();
		FAIL() << "no error";
	} catch (const HDevEngineException& e) {
		EXPECT_EQ(e.Category(), HDevEngineException::ExceptionOperator);
		EXPECT_EQ(e.HalconErrorCode(), H_ERR_VALUE);
		EXPECT_STREQ(e.ExecProcedureName(), "bad_operator");
		EXPECT_EQ(e.ProgLineNum(), 2);
		EXPECT_STREQ(e.ProgLineName(), "threshold");
	}
}

TEST_F(EngineTest, CompileFailuresAreReportedWithoutThrowing)
{
	// callee_broken is well-formed as a library entry and fails only when its body is checked,
	// which is what the last case relies on.
	engine.AddProcedurePath(library("lib.xml", {{"callee_ok", {}, {}, {"A"}, {"B"}, "set B $A\n"},
						    {"callee_broken", {}, {}, {}, {}, "no_such_operator 1\n"}})
					.c_str());
	struct Case {
		const char* what;
		const char* body;
		bool compiles;
	} cases[] = {
		{"operators, Tcl, procedures", "gen_empty_obj E\ncount_obj $E N\nif {$N == 0} {\n callee_ok 1 B\n}\n", true},
		{"local Tcl proc", "proc helper {x} {return $x}\nset y [helper 1]\n", true},
		{"unknown command", "set x 1\nfrobnicate $x\n", false},
		{"unknown command in a branch", "if {1} {\n  foreach i {1 2} {frobnicate}\n}\n", false},
		{"operator arity", "gen_empty_obj\n", false},
		{"procedure arity", "callee_ok 1\n", false},
		{"syntax", "set x {unbalanced\n", false},
		{"broken callee", "callee_broken\n", false},
	};
	int n = 0;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		// A running number gives every case its own procedure and library file, so no case meets a
		// name that an earlier one put on the path.
		std::string name = "compiled" + std::to_string(n++);
		engine.AddProcedurePath(library(name + ".xml", {{name, {}, {}, {}, {}, c.body}}).c_str());
		HDevProcedure p(name.c_str());
		bool ok = true;
		// A body that does not compile is an answer of false here, not an exception.
		EXPECT_NO_THROW(ok = p.CompileUsedProcedures());
		EXPECT_EQ(ok, c.compiles);
	}
	engine.AddProcedurePath(library("user.xml", {{"user", {}, {}, {}, {}, "callee_ok 1 B\n"}}).c_str());
	// Only procedures are listed: user calls nothing else, and callee_ok appears by its plain
	// name.
	EXPECT_EQ(texts(HDevProcedure("user").GetUsedProcedureNames()), (std::vector<std::string>{"callee_ok"}));
}

TEST_F(EngineTest, BodiesSetGlobalControlVariables)
{
	// Why reaches the body as a list of one element; join takes the text out of the list, so the
	// global holds the bare words.
	HDevProcedureCall call = call_of({"fails", {}, {}, {"Why"}, {"ErrorId"},
					  "set_global_ctrl_var gErrorString [text [join $Why]]\nset ErrorId 5\n"});
	call.SetInputCtrlParamTuple("Why", HTuple("image too dark"));
	call.Execute();
	EXPECT_EQ(call.GetOutputCtrlParamTuple("ErrorId"), HTuple(5));
	EXPECT_EQ(engine.GetGlobalCtrlVarTuple("gErrorString"), HTuple("image too dark"));
	// Reading a global that nobody set throws, unlike an unset output parameter, which reads as
	// empty.
	EXPECT_THROW(engine.GetGlobalCtrlVarTuple("gNeverSet"), HDevEngineException);

	// The opposite direction: the host sets the global first and a body reads it.
	engine.SetGlobalCtrlVarTuple("gLimit", HTuple(3));
	HDevProcedureCall reader = call_of({"reader", {}, {}, {}, {"L"}, "get_global_ctrl_var gLimit L\n"});
	reader.Execute();
	EXPECT_EQ(reader.GetOutputCtrlParamTuple("L"), HTuple(3));
}
