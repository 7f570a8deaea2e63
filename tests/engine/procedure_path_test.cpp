// Procedure path, procedure names and loading by name.
#include "engine_fixture.h"

#include <iostream>
#include <sstream>

using HDevEngineCpp::HDevEngineException;
using HDevEngineCpp::HDevProcedure;
using HalconCpp::HTuple;

namespace {

// The smallest procedure that can be loaded and run, for tests that care only about names and
// files.
Proc noop(const std::string& name)
{
	return {name, {}, {}, {}, {}, "set x 1\n"};
}

} // namespace

// a_one stands in both a.xml and b.xml; it keeps its place from a.xml and is not listed a second
// time.
TEST_F(EngineTest, NamesFollowPathOrderThenFileOrderFirstDefinitionWins)
{
	std::string a = library("a.xml", {noop("b_two"), noop("a_one")});
	std::string b = library("b.xml", {noop("z_three"), noop("a_one")});
	std::string c = library("c.xml", {noop("c_four")});
	engine.AddProcedurePath(a.c_str());
	// One call can add several files separated by colons; they go behind what is already on the
	// path.
	engine.AddProcedurePath((b + ":" + c).c_str());

	EXPECT_EQ(texts(engine.GetProcedureNames()),
		  (std::vector<std::string>{"b_two", "a_one", "z_three", "c_four"}));
	// The library path shows which of the two definitions was really loaded, which the list of
	// names cannot tell.
	EXPECT_EQ(std::string(HDevProcedure("a_one").GetLibraryPath()), a);

	// SetProcedurePath replaces the whole path, where AddProcedurePath extends it.
	engine.SetProcedurePath(c.c_str());
	EXPECT_EQ(texts(engine.GetProcedureNames()), (std::vector<std::string>{"c_four"}));
	engine.SetProcedurePath(nullptr);
	EXPECT_EQ(engine.GetProcedureNames().Length(), 0);
}

TEST_F(EngineTest, PrefixSelectionFindsStagesAsTheRuntimeDoes)
{
	engine.AddProcedurePath(
		library("p.xml", {noop("abc_init"), noop("xabc_init"), noop("abcd_run"), noop("ab_x")}).c_str());
	// The anchor drops xabc_init, but abcd_run stays, since the pattern says nothing about what
	// follows the prefix.
	HTuple kept = engine.GetProcedureNames().TupleRegexpSelect(HTuple("^abc"));
	EXPECT_EQ(texts(kept), (std::vector<std::string>{"abc_init", "abcd_run"}));
	// TupleStrLastN cuts from a zero-based position to the end, so 4 turns abc_init into init,
	// while abcd_run keeps its underscore.
	EXPECT_EQ(texts(kept.TupleStrLastN(HTuple(4))), (std::vector<std::string>{"init", "_run"}));
}

TEST_F(EngineTest, UnknownProcedureThrowsLoadError)
{
	engine.AddProcedurePath(library("p.xml", {noop("known")}).c_str());
	try {
		// Loading happens in the constructor, so an unknown name fails here and not at the first
		// call.
		HDevProcedure p("unknown");
		FAIL() << "loaded an unknown procedure";
	} catch (const HDevEngineException& e) {
		EXPECT_EQ(e.Category(), HDevEngineException::ExceptionProcedureLoad);
		EXPECT_NE(std::string(e.Message()).find("unknown"), std::string::npos);
		EXPECT_STREQ(e.ExecProcedureName(), "unknown");
	}
	// A default-constructed procedure is allowed to exist, but it has nothing loaded to make a
	// call from.
	HDevProcedure empty;
	EXPECT_THROW(empty.CreateCall(), HDevEngineException);
}

TEST_F(EngineTest, MalformedLibrariesAreSkippedAndNamedWhenLoadingFails)
{
	auto proc = [](const std::string& name, const std::string& iface) {
		return "<procedure name=\"" + name + "\"><interface>" + iface +
		       "</interface><body>set x 1</body></procedure>";
	};
	// The reason is only a fragment of the expected message, so the rest of the wording may change
	// freely.
	struct Case {
		std::string text;
		std::string reason;
	} cases[] = {
		{"<procedure_library><procedure name=\"bad\">", "line 1"},
		{"<library>" + proc("bad", "") + "</library>", "not <procedure_library>"},
		{"<procedure_library><procedure name=\"bad\"/></procedure_library>", "has no <body>"},
		{"<procedure_library>" + proc("bad", "") + proc("bad", "") + "</procedure_library>",
		 "defined twice"},
		{"<procedure_library>" + proc("9bad", "") + "</procedure_library>", "invalid procedure name"},
		{"<procedure_library>" + proc("threshold", "") + "</procedure_library>", "is an operator"},
		{"<procedure_library>" + proc("set", "") + "</procedure_library>", "is an operator or Tcl"},
		{"<procedure_library>" + proc("bad", "<control_input name=\"A\"/><control_output name=\"A\"/>") +
			 "</procedure_library>",
		 "declared twice"},
		{"<procedure_library>" + proc("bad", "<control_input name=\"__A\"/>") + "</procedure_library>",
		 "invalid parameter name"},
		{"<procedure_library>" + proc("bad", "<input name=\"A\"/>") + "</procedure_library>",
		 "unknown interface element"},
	};
	std::string good = library("good.xml", {noop("good")});
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		std::string bad = raw_file("bad.xml", c.text);
		// The malformed file comes first, so the test also shows that it does not stop the reading
		// of the files behind it.
		engine.SetProcedurePath((bad + ":" + good).c_str());
		EXPECT_EQ(texts(engine.GetProcedureNames()), (std::vector<std::string>{"good"}));
		try {
			// Several cases declare no procedure called bad at all, for example 9bad or threshold,
			// and the message must still give the reason why the file was skipped.
			HDevProcedure p("bad");
			ADD_FAILURE() << "loaded from a malformed library";
		} catch (const HDevEngineException& e) {
			EXPECT_NE(std::string(e.Message()).find(c.reason), std::string::npos) << e.Message();
		}
	}
	// A path entry that does not exist yields no names and does not throw.
	engine.SetProcedurePath((dir + "/missing.xml").c_str());
	EXPECT_EQ(engine.GetProcedureNames().Length(), 0);
}

TEST_F(EngineTest, ChangedLibraryIsRereadButLoadedProceduresKeepTheirBody)
{
	Proc v1{"versioned", {}, {}, {}, {"V"}, "set V 1\n"};
	std::string path = library("v.xml", {v1});
	engine.AddProcedurePath(path.c_str());
	// This object must be loaded before the file is rewritten, since it stands for the old body in
	// the checks below.
	HDevProcedure old("versioned");

	Proc v2{"versioned", {}, {}, {}, {"V"}, "set V 22\n"};
	library("v.xml", {v2, noop("added")});
	// The new contents appear without another call that touches the path.
	EXPECT_EQ(texts(engine.GetProcedureNames()), (std::vector<std::string>{"versioned", "added"}));

	auto run = [](const HDevProcedure& p) {
		auto call = p.CreateCall();
		call.Execute();
		return call.GetOutputCtrlParamTuple("V")[0].L();
	};
	EXPECT_EQ(run(HDevProcedure("versioned")), 22);
	// The copy is made after the file changed and still runs the old body, so copying does not
	// load by name again.
	HDevProcedure copy = old;
	EXPECT_EQ(run(copy), 1);
	EXPECT_EQ(run(HDevProcedure("versioned")), 22);
}

TEST_F(EngineTest, EngineAttributesAreCheckedAndDebugServerIsLogged)
{
	// The refused values fail for different reasons: yes is not an accepted word, 70000 is above
	// the highest port number 65535, and a text is not taken as a port even if it holds digits.
	struct Case {
		const char* name;
		HTuple value;
		bool accepted;
	} cases[] = {
		{"execute_procedures_jit_compiled", HTuple("true"), true},
		{"execute_procedures_jit_compiled", HTuple("yes"), false},
		{"debug_port", HTuple(57786), true},
		{"debug_port", HTuple(70000), false},
		{"debug_port", HTuple("57786"), false},
		{"debug_wait_for_connection", HTuple("false"), true},
		{"debug_password", HTuple("secret"), true},
		{"no_such_attribute", HTuple(1), false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		if (c.accepted) {
			engine.SetEngineAttribute(c.name, c.value);
			EXPECT_EQ(engine.GetEngineAttribute(c.name), c.value);
		} else {
			EXPECT_THROW(engine.SetEngineAttribute(c.name, c.value), HDevEngineException);
		}
	}

	std::ostringstream log;
	// The log goes into a local stream; the saved buffer must be put back before that stream is
	// destroyed, or std::clog would keep a dangling pointer.
	std::streambuf* saved = std::clog.rdbuf(log.rdbuf());
	engine.StartDebugServer();
	engine.StartDebugServer();
	engine.StopDebugServer();
	std::clog.rdbuf(saved);
	// The port is the one accepted above, so the refused values did not replace it.
	EXPECT_NE(log.str().find("debug server started (port 57786"), std::string::npos) << log.str();
	// The inner find locates the first "started" and the outer one searches from the next
	// character, so npos means the word occurs once.
	EXPECT_EQ(log.str().find("started", log.str().find("started") + 1), std::string::npos)
		<< "second start logged again";
	EXPECT_NE(log.str().find("debug server stopped"), std::string::npos);
}
