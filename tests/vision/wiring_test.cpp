// Wirings between program and function ports: which roles connect, what
// resolution counts, the order of validation, and the refusals.
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "memory_mapped_io_port.h"
#include "parameter_test_support.h"
#include "program_dir.h"
#include "throws_text.h"
#include "vp_meta.h"

namespace {

// A program with inputs PIn (UINT at 10), outputs POut (UINT at 20) and
// PCycle (CycleTime at 30), variable X (UINT at 40), and two instances A
// and B of a function with input In, output Out and a CycleTime output.
class Wired : public ::testing::Test {
protected:
	// The offsets 10, 20, 30 and 40 are all different so that a test can tell from a function
	// port's offset which program port it was resolved to. Y has no offset and therefore lies at
	// 0. Both instances take their ports from the one template of F.
	Wired()
	{
		dir.put("VP-config.xml",
			"<VisionProgram><Inputs><Variable Name='PIn' Offset='10' PLK='UINT'/></Inputs>"
			"<Outputs><Variable Name='POut' Offset='20' PLK='UINT'/>"
			"<Variable Name='PCycle' Offset='30' PLK='UINT' Role='CycleTime'/></Outputs>"
			"<Variables><Variable Name='X' Offset='40' PLK='UINT'/><Variable Name='Y' PLK='UINT'/></Variables>"
			"<VisionFunctions><Shared><VisionFunction Type='F'/></Shared><Instances>"
			"<Instance Type='F' ExecutionOrder='1' Name='A'/><Instance Type='F' ExecutionOrder='2' Name='B'/>"
			"</Instances></VisionFunctions></VisionProgram>");
		dir.put("shared/F/template-config.xml",
			"<VisionFunction><Variables>"
			"<Variable Name='In' PLK='UINT' Native='double' Role='Input'/>"
			"<Variable Name='Out' PLK='UINT' Native='uint16_t' Role='Output'/>"
			"<Variable Name='Cycle' PLK='UINT' Native='uint16_t' Role='CycleTime'/>"
			"</Variables></VisionFunction>");
	}

	// Loads the program with these Wiring elements; every function input
	// not named in them is fed from PIn.
	std::unique_ptr<VisionProgramMeta> load(const std::string& wirings, bool feed_inputs = true)
	{
		// The search relies on the exact attribute order and spacing that wiring() writes. An
		// element spelled differently would not be found, its input would be fed a second time,
		// and the load would fail as a multiple assignment. The added feeds come after the given
		// wirings, so the order a test chose is kept.
		std::string all = wirings;
		if (feed_inputs)
			for (const char* f : {"A", "B"})
				if (wirings.find(std::string("TargetInstance='") + f + "' TargetProperty='In'") ==
				    std::string::npos)
					all += std::string("<Wiring SourceType='VP' SourceProperty='PIn' TargetType='VF' "
							   "TargetInstance='") +
					       f + "' TargetProperty='In'/>";
		dir.put("VP-wirings.xml", "<VisionProgramWirings><IOCWirings>" + all + "</IOCWirings></VisionProgramWirings>");
		CerrCapture err;
		ClogCapture log;
		// The text written to cerr is copied to errors on success and on failure alike, because
		// the capture ends with this call. The exception is passed on unchanged for the test to
		// examine.
		try {
			std::unique_ptr<VisionProgramMeta> meta = std::make_unique<VisionProgramMeta>(dir.path());
			errors = err.text();
			return meta;
		} catch (...) {
			errors = err.text();
			throw;
		}
	}

	// A program port or variable has no instance, so callers pass "" for it and the attribute is
	// still written. Keep the target attributes adjacent and in this order, since load() searches
	// for that text.
	static std::string wiring(const char* source_type, const char* source_instance, const char* source,
				  const char* target_type, const char* target_instance, const char* target)
	{
		return std::string("<Wiring SourceType='") + source_type + "' SourceInstance='" + source_instance +
		       "' SourceProperty='" + source + "' TargetType='" + target_type + "' TargetInstance='" +
		       target_instance + "' TargetProperty='" + target + "'/>";
	}

	// input_index maps a name to its position in input_ports; an unknown name throws. The port
	// belongs to the program, so m has to outlive the returned reference.
	static const IOPort& input(const VisionProgramMeta& m, const char* f, const char* name)
	{
		const auto& fn = *m.function_by_name(f);
		return *fn.input_ports.at(fn.input_index.at(name));
	}

	ProgramDir dir;
	std::string errors;
};

struct RefusedCase {
	const char* what;
	std::string wirings;
	const char* message;
};

TEST_F(Wired, RefusedConnectionsNameTheirRolesOrTexts)
{
	// load() feeds the inputs a case leaves open, so none of these fails merely for an unconnected
	// input. Type texts are case-sensitive, as "vp" shows. "map::at" is the standard library's own
	// exception text for a failed lookup, so that row depends on the library in use.
	const RefusedCase cases[] = {
		{"function output into function input", wiring("VF", "A", "Out", "VF", "B", "In"),
		 "Invalid IO Connection: Output to Input"},
		{"program input into program output", wiring("VP", "", "PIn", "VP", "", "POut"),
		 "Invalid IO Connection: Input to Output"},
		{"variable into variable", wiring("Variable", "", "X", "Variable", "", "Y"),
		 "Invalid IO Connection: Variable to Variable"},
		{"output into a cycle time", wiring("VF", "A", "Out", "VP", "", "PCycle"),
		 "Invalid IO Connection: Output to CycleTime"},
		{"unknown source type", wiring("vp", "", "PIn", "VF", "A", "In"), "Unknown source_type vp"},
		{"unknown target type", wiring("VF", "A", "Out", "Program", "", "POut"), "Unknown target_type Program"},
		{"unknown instance", wiring("VF", "C", "Out", "VP", "", "POut"), "could not establish wiring"},
		{"unknown port", wiring("VF", "A", "Result", "VP", "", "POut"), "map::at"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		// The exceptions differ in type, a failed map lookup among them, so they are caught by
		// their common base and only the text is compared.
		try {
			load(c.wirings);
			ADD_FAILURE() << "loaded";
		} catch (const std::exception& e) {
			EXPECT_EQ(e.what(), std::string(c.message));
		}
	}
}

TEST_F(Wired, FunctionInputTakesTheBytesOfTheProgramInput)
{
	// With no wirings given, load() connects PIn to both A.In and B.In. Each function input is
	// then counted once and PIn twice.
	auto meta = load("");
	const IOPort& in = input(*meta, "A", "In");
	EXPECT_EQ(in.name(), "In");
	EXPECT_EQ(in.role(), IORole::Input);
	EXPECT_EQ(in.offset(), 10u);
	EXPECT_EQ(in.number(), 1u);
	EXPECT_EQ(meta->inputs.at(0)->number(), 2u) << "counted once per wiring";
	EXPECT_EQ(meta->wirings.at(0).to_string(), "(.PIn) -> (A.In) => In := PIn");
	// A wiring that has not been resolved prints only its two ends; the assignment after "=>"
	// appears once the program has resolved it. The constructor takes instance, property and type,
	// first of the source and then of the target.
	Wiring fresh(meta.get(), "", "PIn", "VP", "A", "In", "VF");
	EXPECT_EQ(fresh.to_string(), "(.PIn) -> (A.In)");
}

TEST_F(Wired, CycleTimeOutputsConnectUncounted)
{
	auto meta = load(wiring("VF", "A", "Cycle", "VP", "", "PCycle"));
	const auto& a = *meta->function_by_name("A");
	const IOPort& cycle = *a.output_ports.at(a.output_index.at("Cycle"));
	EXPECT_EQ(cycle.offset(), 30u) << "views the program's cycle time";
	EXPECT_EQ(cycle.number(), 0u);
	EXPECT_EQ(meta->outputs.at(meta->output_index.at("PCycle"))->number(), 0u);
	// output_use records the connection even though number() stays 0 on both ports, so the two
	// counters must not be taken for each other.
	EXPECT_EQ(a.output_use.at("Cycle"), 1);
	EXPECT_EQ(a.output_use.at("Out"), 0);
}

TEST_F(Wired, DataPassesBetweenFunctionsThroughAVariable)
{
	// X is the target of one wiring and the source of the other. Both function ports end up on its
	// bytes at offset 40, so what A writes is what B reads, and A comes first in the execution
	// order.
	auto meta = load(wiring("VF", "A", "Out", "Variable", "", "X") + wiring("Variable", "", "X", "VF", "B", "In"));
	const auto& a = *meta->function_by_name("A");
	const IOPort& out = *a.output_ports.at(a.output_index.at("Out"));
	EXPECT_EQ(out.offset(), 40u);
	EXPECT_EQ(out.origin(), IOOrigin::Variables);
	const IOPort& in = input(*meta, "B", "In");
	EXPECT_EQ(in.offset(), 40u);
	EXPECT_TRUE(in.variable());
}

TEST_F(Wired, AVariableIsDerivedFromTheProgramOutputBeforeTheInputsItFeeds)
{
	// X into B.In stands first, X into POut second: X takes POut's bytes
	// first, so B.In reads from the result block.
	auto meta = load(wiring("Variable", "", "X", "VF", "B", "In") + wiring("Variable", "", "X", "VP", "", "POut"));
	const IOPort& in = input(*meta, "B", "In");
	EXPECT_EQ(in.offset(), 20u);
	EXPECT_EQ(in.origin(), IOOrigin::Outputs);
	EXPECT_EQ(meta->variable_ports.at(meta->variable_index.at("X"))->offset(), 20u);
}

TEST_F(Wired, TwoWiringsIntoOneInputAreRefused)
{
	// Both wirings name A.In, so load() adds a feed for B only and the conflict is the one built
	// here. It is reported twice, on cerr and in the exception, with slightly different texts.
	const std::string twice = wiring("VP", "", "PIn", "VF", "A", "In") + wiring("Variable", "", "X", "VF", "A", "In");
	EXPECT_TRUE(throws_text<std::runtime_error>(
		[&] { load(twice); }, "multiple assignment found via wiring (.X) -> (A.In) => In := X"));
	EXPECT_EQ(errors, " multiple assignments to lhs of (.X) -> (A.In) => In := X is forbidden!\n");
}

TEST_F(Wired, CyclicAssignmentsEndTheOrderingAndAreRefused)
{
	// X and Y assign to each other, so no order puts each source before its target. The ordering
	// has to stop all the same; the refusal then comes from the role check, not from a message
	// about the cycle.
	const std::string cycle = wiring("Variable", "", "X", "Variable", "", "Y") +
				  wiring("Variable", "", "Y", "Variable", "", "X") +
				  wiring("Variable", "", "X", "VF", "A", "In");
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { load(cycle); },
						    "Invalid IO Connection: Variable to Variable"));
}

TEST_F(Wired, UnwiredFunctionInputIsRefused)
{
	// Passing false turns off the automatic feeds, which leaves B.In open. The end of the message
	// is the port's range: offset 0 plus 2 bytes * 1 element ends at 2.
	EXPECT_TRUE(throws_text<std::runtime_error>(
		[&] { load(wiring("VP", "", "PIn", "VF", "A", "In"), false); },
		"VF B  has unconnected input Input/In (origin:Inputs) @0+(2*1=2)=2"));
}

TEST(HasIO, IndexesKeepTheLaterOfTwoNamesAndPromotionNeedsPorts)
{
	// Works on a bare HasIO, so the order of calls is up to the test. Reindexing succeeds while
	// input_ports is still empty; the second "a" replaces the first in the index, giving position
	// 1.
	HasIO io;
	io.inputs = {std::make_shared<MemoryMappedIOPort<int>>("a", IORole::Input, 0, 0, 1),
		     std::make_shared<MemoryMappedIOPort<int>>("a", IORole::Input, 0, 4, 1)};
	io.reindex_inputs();
	EXPECT_EQ(io.input_index.at("a"), 1u);
	io.promote_inputs();
	EXPECT_EQ(io.input_ports.size(), 2u);
	EXPECT_EQ(io.input_ports[1]->offset(), 4u);
	// After promotion input_ports still holds the old port while inputs[0] is now another object.
	// Whoever changes inputs after promoting them must expect reindexing to throw.
	io.inputs[0] = std::make_shared<NamedIO>("b", IORole::Input, 0);
	EXPECT_THROW(io.reindex_inputs(), std::logic_error) << "port list no longer matches";
	// A plain NamedIO is not an IOPort and so cannot be promoted. This is reported as an error
	// instead of leaving the entry out.
	io.outputs = {std::make_shared<NamedIO>("o", IORole::Output, 0)};
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { io.promote_outputs(); }, "output port promotion failures"));
	io.variables = {std::make_shared<MemoryMappedIOPort<short>>("v", IORole::Variable, 0, 0, 1)};
	io.reindex_variables();
	EXPECT_TRUE(io.variables[0]->variable());
}

} // namespace
