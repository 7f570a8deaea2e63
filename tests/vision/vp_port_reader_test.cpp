// The program's port and variable lists: the PLK table, OCTET lengths,
// roles, offsets without a running offset, initial values, and the
// refusal of ranges that leave 32 bits.
#include <memory>
#include <sstream>
#include <string>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "parameter.h"
#include "transformed_io_port.h"
#include "throws_text.h"
#include "vp_port_reader.h"
#include "xml_nodes.h"

namespace {

// The variables are pasted in as raw XML, so a caller has to pass whole, well-formed elements;
// otherwise XmlNodes throws before the reader runs.
std::string inputs(const std::string& variables)
{
	return "<VisionProgram><Inputs>" + variables + "</Inputs></VisionProgram>";
}

// "Input" is the role of a variable without a Role attribute; an explicit Role wins over it. The
// XML document is destroyed on return, so the ports in the list must be usable without it.
HasIO::NameList read_inputs(const std::string& variables)
{
	XmlNodes xml(inputs(variables));
	HasIO::NameList list;
	read_vp_ports(list, xml.select("/VisionProgram/Inputs/Variable"), "Input");
	return list;
}

// No default role is passed here, because the reader gives these entries the role Variable
// whatever their Role attribute says.
HasIO::NameList read_variables(const std::string& variables)
{
	XmlNodes xml("<VisionProgram><Variables>" + variables + "</Variables></VisionProgram>");
	HasIO::NameList list;
	read_vp_variables(list, xml.select("/VisionProgram/Variables/Variable"));
	return list;
}

// Throws std::out_of_range for a missing entry and std::bad_cast for one that is not an IOPort, so
// a wrong list fails the test at once. The reference is valid only while the list keeps the port.
const IOPort& port(const HasIO::NameList& list, size_t i)
{
	return dynamic_cast<const IOPort&>(*list.at(i));
}

struct PlkCase {
	const char* plk;
	unsigned element_size;
	bool is_signed;
};

TEST(VpPortReader, PlkNamesGiveTheStoredTypes)
{
	const PlkCase cases[] = {
		{"USINT", 1, false}, {"BOOL", 1, false}, {"SINT", 1, true},  {"UINT", 2, false},
		{"INT", 2, true},    {"UDINT", 4, false}, {"DINT", 4, true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.plk);
		auto list = read_inputs(std::string("<Variable Name='v' PLK='") + c.plk + "' NumberElements='3'/>");
		const IOPort& p = port(list, 0);
		EXPECT_EQ(p.byte_size(), 3 * c.element_size);
		EXPECT_EQ(p.count(), 3u);
		// The text -1 tells signed from unsigned types: a signed type stores it with every bit
		// set, an unsigned one must not. The default is set through the list entry but is visible
		// through p, since both are the same object.
		XmlNodes value("<V>-1</V>");
		list.at(0)->set_default(value.first("/V").text());
		auto parameter = p.make_parameter();
		// Twelve bytes hold three elements of the widest type, 3 * 4. They start as zero, so a
		// 0xff found later can only come from the default.
		char block[12] = {};
		parameter->place(block, 0);
		p.apply_default(*parameter);
		// Looks at the last byte of the first element, for example block[3] for DINT. The cast to
		// char is needed because a plain char holding 0xff may compare as -1, which is unequal to
		// the int 0xff.
		EXPECT_EQ(block[c.element_size - 1] == char(0xff), c.is_signed) << "the signedness of the default";
	}
	auto bools = read_inputs("<Variable Name='b' PLK='BOOL'/>");
	EXPECT_TRUE((dynamic_cast<const MemoryMappedIOPort<unsigned char>*>(bools.at(0).get())))
		<< "BOOL is stored as USINT";
}

// The table is matched exactly: another case or a leading blank is enough to miss it. OCTET
// without a length is too short to carry a number and ends in the same refusal.
TEST(VpPortReader, PlkTextsOutsideTheTableAreRefused)
{
	const char* texts[] = {"usint", "Bool", " USINT", "OCTET", "REAL", ""};
	for (const char* plk : texts) {
		SCOPED_TRACE(plk);
		EXPECT_TRUE(throws_text<std::runtime_error>(
			[&] { read_inputs(std::string("<Variable Name='v' PLK='") + plk + "'/>"); },
			std::string("other _plk: ") + plk + " not implemented yet!"));
	}
	// A missing PLK acts like an empty one, hence the two blanks in the message with nothing
	// between them.
	EXPECT_TRUE(throws_text<std::runtime_error>([] { read_inputs("<Variable Name='v'/>"); },
						    "other _plk:  not implemented yet!"));
}

struct OctetCase {
	const char* plk;
	unsigned n;
};

// Six characters are skipped without checking the bracket, and the number ends at the first
// non-digit. So "OCTET(16]" and "OCTET[16" both give 16, while "OCTET16" loses its 1 and gives 6.
// Leading blanks before the number are skipped.
TEST(VpPortReader, OctetLengthIsTheNumberFromTheSeventhCharacter)
{
	const OctetCase cases[] = {{"OCTET[16]", 16}, {"OCTET(16]", 16}, {"OCTET16", 6}, {"OCTET[16", 16},
				   {"OCTET[ 4]", 4}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.plk);
		auto list = read_inputs(std::string("<Variable Name='s' PLK='") + c.plk +
					"' Native='garbage' NumberElements='2'/>");
		const auto& s = dynamic_cast<const MemoryMappedIOPort<char*>&>(*list.at(0));
		// One byte of each element is not counted in length(): OCTET[16] gives length 15, while
		// two elements still occupy 2 * 16 = 32 bytes.
		EXPECT_EQ(s.length(), c.n - 1);
		EXPECT_EQ(s.byte_size(), 2 * c.n);
	}
	EXPECT_TRUE(throws_text<std::invalid_argument>([] { read_inputs("<Variable Name='s' PLK='OCTET[N]'/>"); },
						       "stoul"));
	// 4294967296 is 2^32. Where unsigned long has 64 bits, std::stoul itself accepts it, so the
	// reader has to raise this exception on its own, with the same text.
	EXPECT_TRUE(throws_text<std::out_of_range>(
		[] { read_inputs("<Variable Name='s' PLK='OCTET[4294967296]'/>"); }, "stoul"))
		<< "beyond 32 bits, as the camera's stoul fails";
}

TEST(VpPortReader, RolesOffsetsAndCounts)
{
	// The first variable occupies four bytes, so a running offset would put b at 4 instead of 0. A
	// count of zero is accepted and gives a port of no bytes, and the offset 0x20 is read as
	// hexadecimal, 32.
	auto list = read_inputs("<Variable Name='a' PLK='UDINT'/>"
				"<Variable Name='b' PLK='UINT' Role='Output' NumberElements='0'/>"
				"<Variable Name='c' PLK='INT' Role='Variable' Offset='0x20' Native='double'"
				" Size='999'><LinearTransform Multiplicand='2'/><Lookup Key='1' Value='x'/></Variable>");
	ASSERT_EQ(list.size(), 3u);
	EXPECT_EQ(port(list, 0).offset(), 0u);
	EXPECT_EQ(port(list, 1).offset(), 0u) << "no running offset in program lists";
	EXPECT_EQ(list[0]->role(), IORole::Input);
	EXPECT_EQ(list[1]->role(), IORole::Output);
	EXPECT_EQ(list[1]->origin(), IOOrigin::Outputs);
	EXPECT_EQ(port(list, 1).byte_size(), 0u);
	EXPECT_EQ(list[2]->origin(), IOOrigin::Variables);
	EXPECT_EQ(port(list, 2).offset(), 32u);
	EXPECT_TRUE((dynamic_cast<const MemoryMappedIOPort<short>*>(list[2].get())));
	EXPECT_FALSE((dynamic_cast<const MemoryMappedTransformedIOPort<short, double>*>(list[2].get())));
	auto p = port(list, 2).make_parameter();
	EXPECT_TRUE((dynamic_cast<Parameter<short, short>*>(p.get()))) << "Native and transform are ignored";

	auto variables = read_variables("<Variable Name='v' PLK='DINT' Role='Input'/>");
	EXPECT_EQ(variables.at(0)->role(), IORole::Variable);
	EXPECT_EQ(variables.at(0)->origin(), IOOrigin::Variables);
}

TEST(VpPortReader, BadRolesEndTheListAtTheFailingVariable)
{
	XmlNodes xml(inputs("<Variable Name='a' PLK='USINT'/><Variable Name='b' PLK='USINT' Role='Sideways'/>"
			    "<Variable Name='c' PLK='USINT'/>"));
	// The list lives outside the lambda so that it can be examined after the exception. It then
	// holds a alone: b failed before it was added, and c was not reached.
	HasIO::NameList list;
	EXPECT_TRUE(throws_text<std::runtime_error>(
		[&] { read_vp_ports(list, xml.select("/VisionProgram/Inputs/Variable"), "Input"); },
		"unexpected IORole string 'Sideways'!"));
	EXPECT_EQ(list.size(), 1u);
	EXPECT_TRUE(throws_text<std::runtime_error>([] { read_inputs("<Variable Name='a' PLK='bad' Role='x'/>"); },
						    "unexpected IORole string 'x'!"))
		<< "the role text is checked before the type";
	// An empty Role is not the same as a missing one: it does not fall back to "Input" but is
	// refused, as is TypedModel, a role name the parser knows but a port list does not allow.
	EXPECT_TRUE(throws_text<std::runtime_error>([] { read_inputs("<Variable Name='a' PLK='INT' Role=''/>"); },
						    "impossible NamedIO role "));
	EXPECT_TRUE(throws_text<std::runtime_error>(
		[] { read_inputs("<Variable Name='a' PLK='USINT' Role='TypedModel'/>"); },
		"impossible NamedIO role TypedModel"));
}

struct InitialCase {
	const char* variable;
	boost::optional<int> stored; // the default as the stored type holds it
};

// T must be exactly the stored type, otherwise the reference cast throws std::bad_cast; the calls
// therefore check the type as well. boost::none means that no default was set, which differs from
// a default of zero.
template <class T>
boost::optional<int> default_of(const HasIO::NameList& list)
{
	const auto& p = dynamic_cast<const MemoryMappedIOPort<T>&>(*list.at(0));
	if (!p.default_value())
		return boost::none;
	return int(*p.default_value());
}

// The expected values show clamping to 32 bits followed by wrapping to the stored width. 300
// becomes 300 - 256 = 44, 200 as SINT becomes -56, -1 is clamped to 0 for an unsigned type, and
// 99999999999 is clamped to the largest int.
TEST(VpPortReader, InitialValuesBecomeDefaults)
{
	EXPECT_EQ(default_of<unsigned char>(read_variables("<Variable Name='v' PLK='USINT' InitialValue='300'/>")),
		  boost::optional<int>(44));
	EXPECT_EQ(default_of<signed char>(read_variables("<Variable Name='v' PLK='SINT' InitialValue='200'/>")),
		  boost::optional<int>(-56));
	EXPECT_EQ(default_of<unsigned char>(read_variables("<Variable Name='v' PLK='USINT' InitialValue='-1'/>")),
		  boost::optional<int>(0));
	EXPECT_EQ(default_of<unsigned short>(read_variables("<Variable Name='v' PLK='UINT' InitialValue=''/>")),
		  boost::optional<int>(0))
		<< "an empty value is a default";
	EXPECT_EQ(default_of<int>(read_variables("<Variable Name='v' PLK='DINT' InitialValue='99999999999'/>")),
		  boost::optional<int>(2147483647));
	EXPECT_EQ(default_of<unsigned short>(read_variables("<Variable Name='v' PLK='UINT'/>")), boost::none);

	// The default keeps all 12 characters although an element has length 7; reading the list does
	// not shorten it. The storage is 3 * 8 = 24 bytes regardless of the text.
	auto text = read_variables("<Variable Name='s' PLK='OCTET[8]' NumberElements='3' InitialValue='far too long'/>");
	const auto& s = dynamic_cast<const MemoryMappedIOPort<char*>&>(*text.at(0));
	EXPECT_EQ(s.byte_size(), 24u);
	EXPECT_EQ(s.length(), 7u);
	EXPECT_EQ(*s.default_value(), "far too long");

	auto inputs_ignore = read_inputs("<Variable Name='v' PLK='UINT' InitialValue='5'/>");
	EXPECT_FALSE(dynamic_cast<const MemoryMappedIOPort<unsigned short>&>(*inputs_ignore.at(0)).default_value())
		<< "only variables take initial values";
}

struct HostileCase {
	const char* variable;
	const char* message;
};

TEST(VpPortReader, RangesLeavingThirtyTwoBitsAreRefusedNamingTheVariable)
{
	// Several cases sit right at the limit: 4294967293 + 4 passes 2^32 by one, while 1073741824 *
	// 4 and 65536 * 65536 are exactly 2^32 and would become 0 in 32-bit arithmetic.
	const HostileCase cases[] = {
		{"<Variable Name='o' PLK='USINT' Offset='4294967296'/>",
		 "variable o: offset 4294967296 lies beyond 32 bits"},
		{"<Variable Name='w' PLK='UDINT' Offset='4294967293'/>",
		 "variable w: 4 bytes at offset 4294967293 end beyond 32 bits"},
		{"<Variable Name='c' PLK='DINT' NumberElements='1073741824'/>",
		 "variable c: 1073741824 elements of 4 bytes exceed 32 bits"},
		{"<Variable Name='m' PLK='UINT' NumberElements='-3'/>",
		 "variable m: element count -3 is negative"},
		{"<Variable Name='b' PLK='USINT' NumberElements='99999999999'/>",
		 "variable b: element count 99999999999 lies beyond 32 bits"},
		{"<Variable Name='s' PLK='OCTET[0]'/>", "variable s: OCTET length 0 is below 1"},
		{"<Variable Name='s' PLK='OCTET[-3]'/>", "variable s: OCTET length -1 is below 1"},
		{"<Variable Name='t' PLK='OCTET[65536]' NumberElements='65536'/>",
		 "variable t: 65536 elements of 65536 bytes exceed 32 bits"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.variable);
		EXPECT_TRUE(throws_text<std::runtime_error>([&] { read_inputs(c.variable); }, c.message));
	}
	// The counterpart that must be accepted: 4294967291 + 4 = 4294967295 still fits in 32 bits.
	EXPECT_NO_THROW(read_inputs("<Variable Name='w' PLK='UDINT' Offset='4294967291'/>"));
}

} // namespace
