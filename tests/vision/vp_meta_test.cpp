// The vision-program description: the fixture program loads into ports,
// functions and wirings whose parameters all lie inside their blocks; the
// refusals of broken and hostile program directories.
#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "fpga_data.h"
#include "memory_mapped_io_port.h"
#include "parameter_bank.h"
#include "parameter_test_support.h"
#include "program_dir.h"
#include "throws_text.h"
#include "transformed_io_port.h"
#include "vp_meta.h"

namespace {

// Loads a private copy of the fixture program in the constructor and keeps what the loading
// printed, so tests can check the description and the messages separately.
class FixtureProgram : public ::testing::Test {
protected:
	FixtureProgram()
	{
		dir.copy_fixture();
		// Both captures must exist before the program is loaded and end with the constructor, so
		// output of the tests themselves is not swallowed.
		CerrCapture err;
		ClogCapture log;
		meta = std::make_unique<VisionProgramMeta>(dir.path());
		errors = err.text();
		diagnostics = log.text();
	}

	// An index maps a name to a position in its port list. Both lookups use at(), so a wrong name
	// or a stale position throws instead of reading past the list.
	const IOPort& port(const HasIO::PortList& list, const HasIO::Index& index, const std::string& name)
	{
		return *list.at(index.at(name));
	}

	// Declared before meta, so the directory outlives the description that was read from it.
	ProgramDir dir;
	std::unique_ptr<VisionProgramMeta> meta;
	std::string errors;
	std::string diagnostics;
};

TEST_F(FixtureProgram, ReadsTheProgramAttributes)
{
	EXPECT_EQ(meta->name, "Sorter");
	EXPECT_EQ(meta->version, "1.2.0-rc.1+build.7");
	EXPECT_EQ(meta->semver.major, 1);
	EXPECT_EQ(meta->semver.minor, 2);
	// The separators are not part of the pieces: rc.1 comes without its hyphen and build.7 without
	// its plus sign.
	EXPECT_STREQ(meta->semver.prerelease, "rc.1");
	EXPECT_STREQ(meta->semver.metadata, "build.7");
	EXPECT_TRUE(meta->jit);
	EXPECT_EQ(meta->compatibility, (std::set<CameraModel>{CameraModel::Kestrel, CameraModel::Osprey}));
	EXPECT_EQ(meta->directory, dir.path());
}

TEST_F(FixtureProgram, FunctionsRunInExecutionOrder)
{
	ASSERT_EQ(meta->functions.size(), 2u);
	// The map is keyed by the execution order, so walking it from begin() gives the order in which
	// the functions run.
	EXPECT_EQ(meta->functions.begin()->second->instance_name, "First");
	EXPECT_EQ(meta->functions.rbegin()->second->instance_name, "Second");
	EXPECT_EQ(meta->function_by_name("Second")->number, 2);
	// Each instance has its own calculator with its own symbols, so the same name N may have
	// different values in two functions.
	EXPECT_EQ(meta->function_by_name("First")->calculator.symbols.at("N"), 3);
	EXPECT_EQ(meta->function_by_name("Second")->calculator.symbols.at("N"), 1);
	EXPECT_TRUE(throws_text<std::out_of_range>([&] { meta->function_by_name("Third"); },
						   "indexing by name Third failed!"));
	EXPECT_EQ(meta->wirings.size(), 8u);
	// A wiring end at the program itself has no instance name, hence the bare dot before Trigger.
	EXPECT_EQ(meta->wirings[0].to_string(), "(.Trigger) -> (First.Trigger) => Trigger := Trigger");
}

TEST_F(FixtureProgram, ReportsUnusedPortsAndSkippedAssignments)
{
	// A port prints as its offset, then element size times count, then its end: 12 + 8 * 1 = 20.
	// The end is the first byte after the port.
	EXPECT_NE(diagnostics.find("output Output/Label (origin:Outputs) @12+(8*1=8)=20 unused!\n"), std::string::npos)
		<< diagnostics;
	EXPECT_NE(diagnostics.find("input Input/Spare (origin:Inputs) @4+(4*1=4)=8 unused!\n"), std::string::npos);
	EXPECT_EQ(diagnostics.find("CycleTime"), std::string::npos) << "special outputs need no wiring";
	// An assignment that names no variable is reported and skipped; it does not stop the program
	// from loading.
	EXPECT_EQ(errors, "Assignment without Variable destination!\n");
}

TEST_F(FixtureProgram, OutputUseMarksWiredAndSpecialOutputs)
{
	// Outputs that are not used are listed too, with 0, so a lookup by name works for both kinds.
	// CycleTime counts as used without a wiring because it is a special output.
	const std::map<std::string, int32_t> first{{"Area", 1}, {"CycleTime", 1}, {"Items", 0}, {"Kind", 0}, {"Status", 1}};
	EXPECT_EQ(meta->function_by_name("First")->output_use, first);
	// The use is kept per function: Items is unused in First and used in Second.
	EXPECT_EQ(meta->function_by_name("Second")->output_use.at("Items"), 1);
}

TEST_F(FixtureProgram, WiredFunctionPortsViewTheBytesTheyAreWiredTo)
{
	const VisionFunctionMeta& first = *meta->function_by_name("First");
	const VisionFunctionMeta& second = *meta->function_by_name("Second");
	const IOPort& level = port(first.input_ports, first.input_index, "Level");
	// The wired port takes over the place of its source and keeps its own conversion: the stored
	// unsigned char is still presented to the function as a double.
	EXPECT_EQ(level.offset(), 2u) << "Threshold's byte";
	EXPECT_TRUE((dynamic_cast<const MemoryMappedTransformedIOPort<unsigned char, double>*>(&level)))
		<< "keeps its transform";
	const IOPort& area = port(first.output_ports, first.output_index, "Area");
	// An output wired to a variable lives in the variables' block, not in the result section; the
	// origin tells later code which bank it belongs to.
	EXPECT_EQ(area.origin(), IOOrigin::Variables);
	EXPECT_TRUE(area.variable());
	EXPECT_EQ(area.role(), IORole::Output);
	const IOPort& cycle = port(first.output_ports, first.output_index, "CycleTime");
	EXPECT_EQ(cycle.offset(), 4u);
	EXPECT_EQ(cycle.number(), 0u) << "wirings into special outputs are not counted";
	const IOPort& items = port(second.output_ports, second.output_index, "Items");
	EXPECT_EQ(items.offset(), 10u);
	EXPECT_EQ(items.make_parameter()->count(), 1u);
	const IOPort& fed_by_variable = port(second.input_ports, second.input_index, "Level");
	EXPECT_EQ(fed_by_variable.role(), IORole::Volatile);
	EXPECT_EQ(fed_by_variable.origin(), IOOrigin::Variables);
	// Level itself is stored in one byte. Fed by an unsigned int variable, the port has to view
	// the variable's four bytes, since a one-byte view would see just a part of the value.
	EXPECT_EQ(fed_by_variable.byte_size(), 4u) << "another stored type: the variable's copy";
}

TEST_F(FixtureProgram, PortListsHoldIndependentCopies)
{
	ASSERT_EQ(meta->input_ports.size(), meta->inputs.size());
	for (size_t i = 0; i < meta->inputs.size(); ++i) {
		// The cast brings both pointers to the same base type, so the comparison is between the
		// objects' addresses. A shared object would let changes made to a port alter the declared
		// input as well.
		EXPECT_NE(static_cast<const NamedIO*>(meta->input_ports[i].get()), meta->inputs[i].get());
		EXPECT_EQ(meta->input_ports[i]->name(), meta->inputs[i]->name());
	}
	EXPECT_EQ(meta->variable_ports.at(0)->name(), "Area");
	EXPECT_TRUE(meta->variable_ports.at(0)->variable());
}

TEST_F(FixtureProgram, AssignmentsSetVariableDefaultsTheLastValueWinning)
{
	// The cast also checks the stored type of the variable, and throws if it is no longer unsigned
	// int.
	const auto& area = dynamic_cast<const MemoryMappedIOPort<unsigned int>&>(*meta->variable_ports.at(0));
	EXPECT_EQ(area.default_value(), boost::optional<unsigned int>(9));
}

// Every parameter that the runtime makes from the final ports lies inside
// the block it is placed in: program inputs and function inputs in the
// input section, outputs in a result section as large as the output bank
// needs, variables in their own block.
TEST_F(FixtureProgram, ParametersOfAllPortsLieInsideTheirBlocks)
{
	// The banks serve to collect the extents of the parameters; there is one for each kind of
	// block that ports can refer to.
	ParameterBank inputs("all VP inputs"), outputs("all VP outputs"), variables("all VP variables");
	for (const auto& p : meta->input_ports)
		inputs.add_parameter(p->make_parameter(), true);
	for (const auto& p : meta->output_ports)
		outputs.add_parameter(p->make_parameter(), true);
	for (const auto& p : meta->variable_ports)
		variables.add_parameter(p->make_parameter(), true);
	for (const auto& f : meta->functions) {
		for (const auto& p : f.second->input_ports) {
			// The origin, not the list a port is found in, decides the block: a function input fed
			// by a variable is checked against the variables.
			auto& bank = p->origin() == IOOrigin::Inputs ? inputs : variables;
			bank.add_parameter(p->make_parameter(), true);
		}
		for (const auto& p : f.second->output_ports) {
			// An output still waiting for a wiring has no place in any block, so it has nothing to
			// check.
			if (p->needs_wiring())
				continue;
			auto& bank = p->origin() == IOOrigin::Variables ? variables : outputs;
			bank.add_parameter(p->make_parameter(), true);
		}
	}
	// The sizes are read after all parameters were added. The input section has a fixed length and
	// is a real limit for its bank; the other two blocks are made as large as their banks ask for.
	std::vector<char> input_section(DATA_ID_CYCLIC_LEN), result(outputs.impact().size),
		variable_block(variables.impact().size);
	EXPECT_NO_THROW(inputs.attach_within(input_section.data(), input_section.size()));
	EXPECT_NO_THROW(outputs.attach_within(result.data(), result.size()));
	EXPECT_NO_THROW(variables.attach_within(variable_block.data(), variable_block.size()));
	EXPECT_EQ(outputs.impact().size, 20u) << "the program's outputs end with Label at 12..20";
	// The vectors are declared after the banks and so are destroyed before them; detaching first
	// keeps the parameters from holding pointers into freed memory.
	for (ParameterBank* bank : {&inputs, &outputs, &variables})
		bank->attach(nullptr);
}

// One edit that spoils the fixture program: the text from in the given file is replaced with to,
// and loading must then fail with exactly this message. The mark {dir} in a message stands for the
// program directory.
struct BrokenCase {
	const char* what;
	const char* file;
	const char* from;
	const char* to;
	const char* message;
};

class BrokenProgram : public ::testing::TestWithParam<BrokenCase> {
};

TEST_P(BrokenProgram, IsRefusedWithItsMessage)
{
	const BrokenCase& c = GetParam();
	ProgramDir dir;
	dir.copy_fixture();
	dir.edit(c.file, c.from, c.to);
	// The texts are not checked; the captures keep the messages of a half-loaded program out of
	// the test's output.
	CerrCapture err;
	ClogCapture log;
	try {
		VisionProgramMeta meta(dir.path());
		FAIL() << "loaded";
	} catch (const std::exception& e) {
		std::string expected = c.message;
		// The directory differs from run to run, so its path is put in here; 5 is the length of
		// the mark. Only the first mark is replaced.
		const size_t at = expected.find("{dir}");
		if (at != std::string::npos)
			expected.replace(at, 5, dir.path());
		// The whole text is compared, so a case also fails when the program is refused for a
		// reason other than the intended one.
		EXPECT_EQ(e.what(), expected);
	}
}

TEST(VpMeta, BothDescriptionFilesAreRequired)
{
	ProgramDir dir;
	dir.copy_fixture();
	// The wirings go first: with the configuration still present the message is about them. Once
	// both are missing the configuration is named, which shows that it is looked for first.
	boost::filesystem::remove(dir.file("VP-wirings.xml"));
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { VisionProgramMeta meta(dir.path()); },
						    "VP wiring " + dir.path() + "/VP-wirings.xml does not exist"));
	boost::filesystem::remove(dir.file("VP-config.xml"));
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { VisionProgramMeta meta(dir.path()); },
						    "VP config " + dir.path() + "/VP-config.xml does not exist"));
}

TEST(VpMeta, MalformedDescriptionIsRefusedWithTheParsersText)
{
	ProgramDir dir;
	dir.copy_fixture();
	// IOCWirings is never closed, so the parser stops at the end tag of its parent.
	dir.put("VP-wirings.xml", "<VisionProgramWirings><IOCWirings></VisionProgramWirings>");
	// The expected text is taken from the parser itself, so the test does not depend on the
	// wording of the pugixml it is built with.
	pugi::xml_document doc;
	const std::string expected = doc.load_string(dir.read("VP-wirings.xml").c_str()).description();
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { VisionProgramMeta meta(dir.path()); }, expected));
}

// The smallest program: no functions, no wirings.
const char* const empty_program = "<VisionProgram Optimization='jit'/>";
const char* const no_wirings = "<VisionProgramWirings/>";

TEST(VpMeta, EmptyProgramLoadsWithDefaults)
{
	ProgramDir dir;
	dir.put("VP-config.xml", empty_program);
	dir.put("VP-wirings.xml", no_wirings);
	VisionProgramMeta meta(dir.path());
	EXPECT_FALSE(meta.jit) << "only JIT in capitals";
	// Without a Version attribute the numbers are zero and the text pieces are null pointers, not
	// empty strings.
	EXPECT_EQ(meta.semver.major, 0);
	EXPECT_EQ(meta.semver.prerelease, nullptr);
	EXPECT_TRUE(meta.functions.empty());
	EXPECT_TRUE(meta.compatibility.empty());
}

TEST(VpMeta, UnusedTypesAreStillRead)
{
	ProgramDir dir;
	dir.copy_fixture();
	// Gone is declared without any instance that uses it and without files in the shared
	// directory. Loading fails all the same, since the templates are read per declared type.
	dir.edit("VP-config.xml", "<VisionFunction Type=\"Blob\" Version=\"2.0.1\"/>",
		 "<VisionFunction Type=\"Blob\" Version=\"2.0.1\"/><VisionFunction Type=\"Gone\"/>");
	CerrCapture err;
	ClogCapture log;
	pugi::xml_document doc;
	// Loading the missing file here yields the same parser text that the program's own attempt
	// must report.
	const std::string expected = doc.load_file(dir.file("shared/Gone/template-config.xml").c_str()).description();
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { VisionProgramMeta meta(dir.path()); }, expected));
}

TEST(VpMeta, NamelessInstancesCollideByTheirEmptyName)
{
	ProgramDir dir;
	dir.copy_fixture();
	// Both names have to go: a single nameless instance would have nothing to collide with. The
	// message then has two blanks where the empty name stands.
	dir.edit("VP-config.xml", " Name=\"Second\"", "");
	dir.edit("VP-config.xml", " Name=\"First\"", "");
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { VisionProgramMeta meta(dir.path()); },
						    "VF Name  used multiple times!"));
}

// Some cases rest on numbers. An ExecutionOrder of 258 is cut to eight bits, 258 - 256 = 2, and so
// meets the order of Second. Spare at offset 1790 with 4 bytes ends at 1794, past the 1792 bytes
// of the section. The constants file has 8 bytes while the edited description claims 9.
// Retargeting the wiring of Second's Trigger to Level leaves Trigger without a source. The text
// map::at is the standard library's own, from a lookup of an unknown name.
INSTANTIATE_TEST_SUITE_P(
	VpMeta, BrokenProgram,
	::testing::Values(
		BrokenCase{"BadVersion", "VP-config.xml", "Version=\"1.2.0-rc.1+build.7\"", "Version=\"1.x\"",
			   "could not parse semver in '1.x'"},
		BrokenCase{"UnknownCamera", "VP-config.xml", "Kestrel Osprey", "Kestrel Falcon",
			   "unexpected CameraModel string 'Falcon'!"},
		BrokenCase{"OrderCollides", "VP-config.xml", "ExecutionOrder=\"1\"", "ExecutionOrder=\"258\"",
			   "ExecutionOrder 2 used multiple times!"},
		BrokenCase{"NameTwice", "VP-config.xml", "Name=\"Second\"", "Name=\"First\"",
			   "VF Name First used multiple times!"},
		BrokenCase{"UnknownType", "VP-config.xml", "Type=\"Blob\" ExecutionOrder=\"1\"",
			   "Type=\"Blobby\" ExecutionOrder=\"1\"", "map::at"},
		BrokenCase{"AssignmentToUnknownVariable", "VP-wirings.xml", "Variable=\"Area\"", "Variable=\"Volume\"",
			   "map::at"},
		BrokenCase{"TwoWiringsIntoOneInput", "VP-wirings.xml", "  </IOCWirings>",
			   "<Wiring SourceType=\"VP\" SourceProperty=\"Threshold\" TargetType=\"VF\" "
			   "TargetInstance=\"First\" TargetProperty=\"Trigger\"/></IOCWirings>",
			   "multiple assignment found via wiring (.Threshold) -> (First.Trigger) => Trigger := Threshold"},
		BrokenCase{"InputBeyondItsSection", "VP-config.xml", "Name=\"Spare\" Offset=\"4\"",
			   "Name=\"Spare\" Offset=\"1790\"",
			   "variable Spare: bytes 1790 to 1794 lie outside the 1792-byte input section"},
		BrokenCase{"UnwiredFunctionInput", "VP-wirings.xml",
			   "TargetInstance=\"Second\" TargetProperty=\"Trigger\"",
			   "TargetInstance=\"Second\" TargetProperty=\"Level\"",
			   "VF Second  has unconnected input Input/Trigger (origin:Inputs) @0+(2*1=2)=2"},
		BrokenCase{"InstanceFileOfAnotherSize", "VP-config.xml", "FileSize=\"8\"/>\n        <Params",
			   "FileSize=\"9\"/>\n        <Params",
			   "VF instance file {dir}/instances/2/constants.bin expected size 9 but turned out to be 8"},
		BrokenCase{"TypeOutsideTheProgram", "VP-config.xml", "<VisionFunction Type=\"Blob\"",
			   "<VisionFunction Type=\"../Blob\"", "VF file name '../Blob' leaves its directory"}),
	[](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.what); });

} // namespace
