// The vision-function description: type and instance forms, the instance's
// constants as calculator symbols, and the refusals.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "parameter_test_support.h"
#include "program_dir.h"
#include "throws_text.h"
#include "vf_meta.h"

namespace {

// A function type T whose ports are sized by constants, and instance 3's
// constants file.
class FunctionDir : public ::testing::Test {
protected:
	// Points takes its element count from N and Tag its length from L, so constants must define
	// both before an instance can be built. Each call rewrites the whole configuration, which
	// discards earlier edits made with dir.edit.
	void write(const std::string& constants, const std::string& constant_bytes,
		   const std::string& root_attributes = " HALCONPrefix='t_' Compatibility='Osprey'")
	{
		dir.put("shared/T/template-config.xml",
			"<VisionFunction" + root_attributes +
				"><Capabilities><Capability Function='Teach'/></Capabilities>"
				"<Variables><Variable Name='Points' PLK='DINT' Native='int32_t' Role='Input'"
				" NumberElements='N'/>"
				"<Variable Name='Tag' PLK='OCTET[L+1]' Role='Output'/></Variables>"
				"<Constants>" +
				constants +
				"</Constants><Distribution><Instance>"
				"<Constants Type='vision constants' Name='constants.bin'/></Instance></Distribution>"
				"</VisionFunction>");
		dir.put("instances/3/constants.bin", constant_bytes);
	}
	// Reads the files anew on each call, so an edit to the directory takes effect at the next
	// call. The number 3 matches the directory that write() fills.
	VisionFunctionMeta instance() { return VisionFunctionMeta("T", "1.0.0", dir.path(), std::string("I"), 3); }

	ProgramDir dir;
};

// N takes bytes 0 and 1, low byte first, and L takes byte 2, so a matching constants file is three
// bytes long.
const std::string n_and_l = "<Constant Name='N' PLK='UINT' Native='uint16_t' Offset='0'/>"
			    "<Constant Name='L' PLK='USINT' Native='uint8_t' Offset='2'/>";

TEST_F(FunctionDir, TypeDescriptionKnowsNamesAndRolesOnly)
{
	write(n_and_l, "");
	VisionFunctionMeta type("T", "", dir.path());
	EXPECT_EQ(type.instance_name, "");
	EXPECT_EQ(type.number, 0);
	EXPECT_EQ(type.halcon_prefix, "t_");
	EXPECT_EQ(type.compatibility, std::set<CameraModel>{CameraModel::Osprey});
	EXPECT_FALSE(type.execution_roi);
	EXPECT_TRUE(type.calculator.symbols.empty()) << "constants are read for instances only";
	ASSERT_EQ(type.inputs.size(), 1u);
	// Without constants N has no value, so the input is listed but is not an IOPort with a size
	// and an offset.
	EXPECT_FALSE(dynamic_cast<IOPort*>(type.inputs[0].get()));
	EXPECT_EQ(type.output_index.at("Tag"), 0u);
	EXPECT_EQ(type.semver.major, 0) << "an empty version is version 0";
}

TEST_F(FunctionDir, InstancePortsAreSizedByItsConstants)
{
	// The explicit length keeps the zero byte, at which a plain C string would end. The bytes 05
	// 00 give N = 5 and 0c gives L = 12.
	write(n_and_l, std::string("\x05\x00\x0c", 3));
	VisionFunctionMeta f = instance();
	EXPECT_EQ(f.calculator.symbols.at("N"), 5);
	EXPECT_EQ(f.calculator.symbols.at("L"), 12);
	const auto& points = dynamic_cast<const IOPort&>(*f.inputs.at(0));
	// Five DINT elements of 4 bytes make 20. Tag below is OCTET[L+1], which is 12 + 1 = 13 bytes.
	EXPECT_EQ(points.byte_size(), 20u);
	const auto& tag = dynamic_cast<const IOPort&>(*f.outputs.at(0));
	EXPECT_EQ(tag.byte_size(), 13u);
	EXPECT_EQ(tag.offset(), 0u) << "each list packs from 0";

	VisionFunctionMeta copy(f);
	EXPECT_EQ(copy.inputs.at(0), f.inputs.at(0)) << "copies share the ports";
	EXPECT_EQ(copy.calculator.calculate("N*2"), 10);
}

struct SymbolCase {
	const char* what;
	std::string constants;
	std::string bytes;
	int32_t n;
};

TEST_F(FunctionDir, ConstantsBecomeSymbolsFromTheirStoredBytes)
{
	// Symbols come from raw bytes, whatever the constant's type or transform: 0xff in a SINT gives
	// 255 and not -1, and the stored 2 stays 2 despite the factor 10. In the OCTET case the bytes
	// 02 01 00 00 are read low byte first, 2 + 256 = 258.
	const SymbolCase cases[] = {
		{"a signed byte is zero-extended", "<Constant Name='N' PLK='SINT' Native='int8_t' Offset='0'/>",
		 std::string("\xff", 1), 255},
		{"the stored value, not the presented one",
		 "<Constant Name='N' PLK='USINT' Native='double' Offset='0'><LinearTransform Multiplicand='10'/></Constant>",
		 std::string("\x02", 1), 2},
		{"the later of two names wins",
		 "<Constant Name='N' PLK='USINT' Native='uint8_t' Offset='0'/>"
		 "<Constant Name='N' PLK='USINT' Native='uint8_t' Offset='1'/>",
		 std::string("\x01\x04", 2), 4},
		{"a longer constant gives its first four bytes",
		 "<Constant Name='N' PLK='UDINT' Native='uint32_t' Offset='0' NumberElements='2'/>",
		 std::string("\x07\x00\x00\x00\x63\x63\x63\x63", 8), 7},
		{"an OCTET text gives its first four bytes",
		 "<Constant Name='N' PLK='OCTET[16]' Offset='0'/>", std::string("\x02\x01\x00\x00" "abcdefghijkl", 16), 258},
		{"a missing file reads as zeros", "<Constant Name='N' PLK='UDINT' Native='uint32_t' Offset='0'/>", "", 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		// Tag's length needs L in every case. Offset 40 lies behind the longest constants file
		// used here, 16 bytes, so L never overlaps N.
		write(c.constants + "<Constant Name='L' PLK='USINT' Native='uint8_t' Offset='40'/>", c.bytes);
		// write() creates the file even for empty bytes, so it has to be removed to test a file
		// that does not exist.
		if (c.bytes.empty())
			boost::filesystem::remove(dir.file("instances/3/constants.bin"));
		EXPECT_EQ(instance().calculator.symbols.at("N"), c.n);
	}
}

TEST_F(FunctionDir, CapabilitiesAndAttributes)
{
	// The empty third argument drops the root attributes, which is why the prefix and the
	// compatibility set come out empty below.
	write(n_and_l, std::string("\x01\x00\x02", 3), "");
	dir.edit("shared/T/template-config.xml", "Function='Teach'/>",
		 "Function='Teach'/><Capability Function='ExecutionRoi'/>");
	VisionFunctionMeta f = instance();
	EXPECT_TRUE(f.execution_roi);
	EXPECT_EQ(f.halcon_prefix, "");
	EXPECT_TRUE(f.compatibility.empty());
	EXPECT_EQ(f.instance_name, "I");
	EXPECT_EQ(f.number, 3);
}

TEST_F(FunctionDir, RefusalsNameWhatIsWrong)
{
	// The attribute is a list separated by blanks. Osprey alone is accepted in the tests above, so
	// the message must name Eagle and not the whole text.
	write(n_and_l, std::string("\x01\x00\x02", 3), " Compatibility='Osprey Eagle'");
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { instance(); }, "unexpected CameraModel string 'Eagle'!"));
	EXPECT_TRUE(throws_text<std::runtime_error>(
		[&] { VisionFunctionMeta("T", "1.x", dir.path()); }, "could not parse semver in '1.x'"));
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { VisionFunctionMeta("Missing", "", dir.path()); },
						    "File was not found"));
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { VisionFunctionMeta("/etc", "", dir.path()); },
						    "VF file name '/etc' leaves its directory"));

	write(n_and_l, "");
	// From instances/3 three steps up lead to the parent of the program directory, one level too
	// far.
	dir.edit("shared/T/template-config.xml", "Name='constants.bin'", "Name='../../../secret.bin'");
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { instance(); },
						    "VF file name '../../../secret.bin' leaves its directory"));

	// L is 0 here, so the edited length L-1 evaluates to -1.
	write(n_and_l, std::string("\x01\x00\x00", 3));
	dir.edit("shared/T/template-config.xml", "OCTET[L+1]", "OCTET[L-1]");
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { instance(); }, "variable Tag: OCTET length -1 is below 1"));

	// With L = 4, Tag takes L + 1 = 5 bytes while its Size asks for L*2 = 8. The Activity variable
	// stands behind Tag, so its role is not reached until the size agrees.
	write(n_and_l + "<Constant Name='M' PLK='USINT' Native='uint8_t' Offset='3'/>", std::string("\x01\x00\x04\x02", 4));
	dir.edit("shared/T/template-config.xml", "Role='Output'/>",
		 "Role='Output' Size='L*2'/><Variable Name='Act' PLK='USINT' Native='uint8_t' Role='Activity'/>");
	CerrCapture err;
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { instance(); }, "I/O Var Tag size mismatch: expected 8, got 5"));
	// Now Size is 5 as well, and reading goes on to Act and its refused role.
	dir.edit("shared/T/template-config.xml", "Size='L*2'", "Size='L+1'");
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { instance(); }, "unexpected IORole string 'Activity'!"));
	// Points is the first variable, so the unknown symbol Q stops the reading before Act's role
	// can be reported again.
	dir.edit("shared/T/template-config.xml", "NumberElements='N'", "NumberElements='N*Q'");
	EXPECT_THROW(instance(), Calculator::CalculationError);
}

} // namespace
