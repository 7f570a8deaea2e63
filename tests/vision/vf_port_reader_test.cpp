// A vision function's port lists: packing at the running offset, sizes as
// expressions over the instance's constants, the Size check, the native
// types, the OCTET bracket form, tables and transforms, and the refusal of
// hostile ranges.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "parameter.h"
#include "parameter_test_support.h"
#include "throws_text.h"
#include "transformed_io_port.h"
#include "vf_port_reader.h"
#include "value_probe.h"
#include "xml_nodes.h"

namespace {

// The constant N is 3 throughout. The list lives as long as the test, so several calls of read()
// add to it and later ports are packed behind the earlier ones.
class VfPorts : public ::testing::Test {
protected:
	VfPorts() { calculator.symbols["N"] = 3; }

	// Reads the Variables into list; the caller's list may already hold
	// entries.
	void read(const std::string& variables)
	{
		XmlNodes xml("<VisionFunction><Variables>" + variables + "</Variables></VisionFunction>");
		read_vf_ports(list, xml.select("/VisionFunction/Variables/Variable"), calculator, "");
	}
	// A wrong index or an entry that is not an IOPort throws, so the test fails cleanly instead of
	// reading through a bad pointer.
	const IOPort& port(size_t i) const { return dynamic_cast<const IOPort&>(*list.at(i)); }

	Calculator calculator;
	HasIO::NameList list;
};

TEST_F(VfPorts, PortsWithoutOffsetArePackedInDocumentOrder)
{
	// The sizes add up in document order: a takes 4 bytes and b 2, so c starts at 6; its six bytes
	// lead to 12 for d, and d's two texts of 4 bytes lead to 20 for e. The port b sits at 100, yet
	// its 2 bytes still count towards the running offset.
	read("<Variable Name='a' PLK='UDINT' Native='double' Role='Input'/>"
	     "<Variable Name='b' PLK='UINT' Native='uint16_t' Role='Input' Offset='100'/>"
	     "<Variable Name='c' PLK='USINT' Native='int32_t' Role='Input' NumberElements='2*N'/>"
	     "<Variable Name='d' PLK='OCTET[N+1]' Native='nonsense' Role='Input' NumberElements='2'/>"
	     "<Variable Name='e' PLK='INT' Native='int16_t' Role='Volatile'/>");
	ASSERT_EQ(list.size(), 5u);
	EXPECT_EQ(port(0).offset(), 0u);
	EXPECT_EQ(port(1).offset(), 100u);
	EXPECT_EQ(port(2).offset(), 6u) << "an explicit offset does not move the running offset";
	EXPECT_EQ(port(2).count(), 6u);
	EXPECT_EQ(port(3).offset(), 12u);
	EXPECT_EQ(port(3).byte_size(), 8u) << "two texts of N + 1 bytes";
	EXPECT_EQ(port(4).offset(), 20u);
	EXPECT_EQ(port(4).count(), 1u) << "NumberElements defaults to 1";
	// PLK picks the stored type and Native the presented one. An OCTET port is text on both sides,
	// and its Native attribute is not examined, as 'nonsense' shows. The extra parentheses keep
	// the macro from splitting its argument at the template's comma.
	EXPECT_TRUE((dynamic_cast<const MemoryMappedTransformedIOPort<unsigned int, double>*>(list[0].get())));
	EXPECT_TRUE((dynamic_cast<const MemoryMappedTransformedIOPort<unsigned char, int>*>(list[2].get())));
	EXPECT_TRUE((dynamic_cast<const MemoryMappedTransformedIOPort<char*, char*>*>(list[3].get())));
	EXPECT_EQ(list[4]->origin(), IOOrigin::Inputs);
}

TEST_F(VfPorts, RunningOffsetStartsBehindThePortsAlreadyListed)
{
	// The five shorts contribute their 10 bytes but not their offset 40, and the NamedIO without a
	// byte size contributes nothing. The new port therefore starts at 10.
	list.push_back(std::make_shared<MemoryMappedIOPort<short>>("x", IORole::Output, 0, 40, 5));
	list.push_back(std::make_shared<NamedIO>("plain", IORole::Output, 0));
	read("<Variable Name='r' PLK='DINT' Native='int32_t' Role='Output'/>");
	EXPECT_EQ(port(2).offset(), 10u);
}

TEST_F(VfPorts, SizeMustMatchTheByteSize)
{
	read("<Variable Name='ok' PLK='UINT' Native='uint16_t' Role='Input' NumberElements='N' Size='2*N'/>");
	// The mismatch is reported twice, as a line on the error stream and as the exception. The
	// capture makes the line available to the check below.
	CerrCapture err;
	EXPECT_TRUE(throws_text<std::runtime_error>(
		[&] { read("<Variable Name='Speed' PLK='UINT' Native='double' Role='Input' NumberElements='3' Size='4'/>"); },
		"I/O Var Speed size mismatch: expected 4, got 6"));
	EXPECT_EQ(err.text(), "Var Speed size mismatch - expected 4 bytes, but found 6\n");
	// The size is compared after the port has been appended, so a caller that catches the
	// exception finds the port in its list.
	EXPECT_EQ(list.size(), 2u) << "the mismatching port stays";
	// The expected size is treated as an unsigned 32-bit number, so -1 appears as 4294967295.
	EXPECT_TRUE(throws_text<std::runtime_error>(
		[&] { read("<Variable Name='m' PLK='USINT' Native='uint8_t' Role='Input' Size='-1'/>"); },
		"I/O Var m size mismatch: expected 4294967295, got 1"));
	// A Size attribute that is present but empty is evaluated as an expression and fails there; it
	// does not count as absent.
	EXPECT_THROW(read("<Variable Name='e' PLK='USINT' Native='uint8_t' Role='Input' Size=''/>"),
		     Calculator::CalculationError);
}

struct RefusalCase {
	const char* variable;
	const char* message;
};

TEST_F(VfPorts, TypeAndRoleErrorsNameTheOffendingText)
{
	// An absent attribute shows up as empty text in the message. Type names are matched exactly,
	// including case. A bare OCTET is an unknown type, while OCTET with further text is taken for
	// the bracket form and must end in ']'.
	const RefusalCase cases[] = {
		{"<Variable Name='a' PLK='USINT' Role='Input'/>", "Unexpected native type !"},
		{"<Variable Name='a' PLK='UINT' Native='String' Role='Input'/>", "Unexpected native type String!"},
		{"<Variable Name='a' PLK='UINT' Native='float' Role='Input'/>", "Unexpected native type float!"},
		{"<Variable Name='a' PLK='usint' Native='uint8_t' Role='Input'/>", "unknown PLK type usint!"},
		{"<Variable Name='a' Native='uint8_t' Role='Input'/>", "unknown PLK type !"},
		{"<Variable Name='a' PLK='OCTET' Role='Input'/>", "unknown PLK type OCTET!"},
		{"<Variable Name='a' PLK='OCTET16' Role='Input'/>", "invalid plk type : \"OCTET16\" lacks closing ']'"},
		{"<Variable Name='a' PLK='OCTET[16' Role='Input'/>", "invalid plk type : \"OCTET[16\" lacks closing ']'"},
		{"<Variable Name='a' PLK='USINT' Native='uint8_t' Role='Activity'/>", "unexpected IORole string 'Activity'!"},
		{"<Variable Name='a' PLK='USINT' Native='uint8_t'/>", "impossible NamedIO role "},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.variable);
		EXPECT_TRUE(throws_text<std::runtime_error>([&] { read(c.variable); }, c.message));
	}
	// These refusals happen before the port is appended, unlike the Size mismatch.
	EXPECT_TRUE(list.empty());
}

TEST_F(VfPorts, TransformsAndTablesComeFromTheChildren)
{
	read("<Variable Name='t' PLK='USINT' Native='double' Role='Input'>"
	     "<LinearTransform Multiplicand='0.5' FinalAddend='-10'/><LinearTransform Multiplicand='7'/>"
	     "<Lookup Key='1' Value='x'/></Variable>"
	     "<Variable Name='s' PLK='SINT' Native='string' Role='Input'>"
	     "<Lookup Key='1' Value='a'/><Lookup Key='1' Value='b'/><Lookup Key='255' Value='c'/>"
	     "<Lookup Key='-1' Value='d'/><Lookup Key='0x10'/></Variable>"
	     "<Variable Name='o' PLK='OCTET[4]' Role='Input'><LinearTransform Divisor='2'/>"
	     "<Lookup Key='1' Value='x'/></Variable>");
	// The cast to the concrete port type gives access to transform_ and lookup_, and it throws if
	// the reader chose other types.
	const auto& t = dynamic_cast<const MemoryMappedTransformedIOPort<unsigned char, double>&>(*list[0]);
	ASSERT_TRUE(t.transform_);
	EXPECT_EQ(t.transform_->Multiplicand, 0.5) << "only the first LinearTransform counts";
	EXPECT_EQ(t.transform_->FinalAddend, -10);
	EXPECT_FALSE(t.lookup_) << "no table for a numeric presented type";
	const auto& s = dynamic_cast<const MemoryMappedTransformedIOPort<signed char, std::string>&>(*list[1]);
	// Key 255 keeps its low 8 bits, which are -1 in a signed char. The text '-1' is not an
	// unsigned number and becomes key 0, and '0x10' is read as hexadecimal 16. That entry has no
	// Value and so maps to empty text. Of the two entries for key 1 the first, 'a', stays.
	const LookupTable<signed char> expected{{-1, "c"}, {0, "d"}, {1, "a"}, {16, ""}};
	EXPECT_EQ(*s.lookup_, expected) << "unsigned keys, low bits kept, the first entry of a key wins";
	const auto& o = dynamic_cast<const MemoryMappedTransformedIOPort<char*, char*>&>(*list[2]);
	EXPECT_EQ(o.transform_->Divisor, 2);
	EXPECT_FALSE(o.lookup_);

	// The parameter applies the transform that was read: 100 * 0.5 - 10 = 40.
	EXPECT_EQ((ValueProbe<unsigned char, double>(t.make_parameter()).present(100)), 40.0);
}

TEST_F(VfPorts, HostileRangesAreRefusedNamingTheVariable)
{
	// This is 2 to the power of 30. Times 4 bytes per DINT it gives 2 to the power of 32, the
	// first size that no longer fits 32 bits.
	calculator.symbols["Big"] = 0x40000000;
	// With N = 3 the expressions N-4 and N-5 give -1 and -2, so computed values meet the same
	// limits as literal ones. Offset 4294967295 itself fits 32 bits, but the 2 bytes placed there
	// do not; 0x100000000 already fails as an offset.
	const RefusalCase cases[] = {
		{"<Variable Name='n' PLK='USINT' Native='uint8_t' Role='Input' NumberElements='-1'/>",
		 "variable n: element count -1 is negative"},
		{"<Variable Name='n' PLK='USINT' Native='uint8_t' Role='Input' NumberElements='N-4'/>",
		 "variable n: element count -1 is negative"},
		{"<Variable Name='s' PLK='OCTET[0]' Role='Input'/>", "variable s: OCTET length 0 is below 1"},
		{"<Variable Name='s' PLK='OCTET[N-5]' Role='Input'/>", "variable s: OCTET length -2 is below 1"},
		{"<Variable Name='c' PLK='DINT' Native='int32_t' Role='Input' NumberElements='Big'/>",
		 "variable c: 1073741824 elements of 4 bytes exceed 32 bits"},
		{"<Variable Name='o' PLK='UINT' Native='double' Role='Input' Offset='4294967295'/>",
		 "variable o: 2 bytes at offset 4294967295 end beyond 32 bits"},
		{"<Variable Name='o' PLK='UINT' Native='double' Role='Input' Offset='0x100000000'/>",
		 "variable o: offset 0x100000000 lies beyond 32 bits"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.variable);
		EXPECT_TRUE(throws_text<std::runtime_error>([&] { read(c.variable); }, c.message));
	}
	EXPECT_TRUE(list.empty());
	// Zero elements are the lower limit for a count, whereas an OCTET length has to be at least 1.
	EXPECT_NO_THROW(read("<Variable Name='z' PLK='DINT' Native='int32_t' Role='Input' NumberElements='0'/>"));
	EXPECT_EQ(port(0).byte_size(), 0u) << "a zero count stays valid";
}

TEST_F(VfPorts, RunningOffsetBeyondThirtyTwoBitsIsRefused)
{
	// 0x30000000 elements of 4 bytes are 3221225472 bytes, so two such ports bring the running
	// offset to 6442450944.
	calculator.symbols["Big"] = 0x30000000;
	// Two ranges of 3 GiB at explicit offsets: the running offset passes
	// 4 GiB although each range fits.
	read("<Variable Name='a' PLK='DINT' Native='int32_t' Role='Input' Offset='0' NumberElements='Big'/>"
	     "<Variable Name='b' PLK='DINT' Native='int32_t' Role='Input' Offset='0' NumberElements='Big'/>");
	// The ports a and b are accepted because their explicit offsets keep them in range. The port c
	// has no Offset, so it is the first to be placed at the running offset and the first to fail.
	EXPECT_TRUE(throws_text<std::runtime_error>(
		[&] { read("<Variable Name='c' PLK='USINT' Native='uint8_t' Role='Input'/>"); },
		"variable c: offset 6442450944 lies beyond 32 bits"));
}

} // namespace
