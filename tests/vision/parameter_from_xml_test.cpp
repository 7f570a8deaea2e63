// Typed parameters from Constant and Parameter elements: the PLK x Native
// dispatch, plain numbers for offsets and counts, linear transforms and
// parameter lookup tables, roles, offsets kept or taken from the cursor,
// and refusals.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parameter.h"
#include "parameter_bank.h"
#include "parameter_from_xml.h"
#include "parameter_test_support.h"
#include "throws_text.h"
#include "value_probe.h"
#include "xml_nodes.h"

namespace {

// The parsed document lives only until the return, so the parameter must not refer to its nodes
// afterwards.
std::shared_ptr<Parametric> from_xml(const std::string& element)
{
	XmlNodes xml(element);
	return make_parameter_from_xml(xml.first("/*"));
}

// Casting to a reference makes this an assertion as well: a parameter of other types throws
// std::bad_cast. The reference is valid only as long as the shared pointer's object.
template <class T, class U>
Parameter<T, U>& typed(const std::shared_ptr<Parametric>& p)
{
	return dynamic_cast<Parameter<T, U>&>(*p);
}

// The probe wraps a fresh parameter so that both directions can be tested: present turns a raw
// value into the presented one, store does the reverse.
template <class T, class U>
ValueProbe<T, U> probe(const std::string& element)
{
	return ValueProbe<T, U>(from_xml(element));
}

TEST(ParameterFromXml, PlainElementGivesAnIdentityParameter)
{
	auto p = from_xml("<Constant Name='Width' PLK='UDINT' Native='uint32_t'/>");
	auto& u = typed<unsigned int, unsigned int>(p);
	EXPECT_EQ(u.name(), "Width");
	EXPECT_EQ(u.offset(), 0u);
	EXPECT_EQ(u.count(), 1u);
	EXPECT_EQ(u.role(), IORole::None);
	EXPECT_FALSE(u.is_setup());
	auto values = probe<unsigned int, unsigned int>("<Constant Name='Width' PLK='UDINT' Native='uint32_t'/>");
	// 4000000000 is above the signed 32-bit maximum of 2147483647, so a detour through int would
	// show.
	EXPECT_EQ(values.present(4000000000u), 4000000000u);
}

TEST(ParameterFromXml, EveryIntegerPlkCombinesWithEveryNativeType)
{
	// The number is the stored width in bytes. It alone sets the extent: three UINT elements take
	// 6 bytes, whether presented as double or as string.
	const std::pair<const char*, size_t> plks[] = {{"USINT", 1}, {"BOOL", 1}, {"SINT", 1}, {"UINT", 2},
						       {"INT", 2},   {"UDINT", 4}, {"DINT", 4}};
	const char* natives[] = {"uint8_t", "int8_t", "uint16_t", "int16_t", "uint32_t", "int32_t", "double", "string"};
	for (const auto& plk : plks)
		for (const char* native : natives) {
			SCOPED_TRACE(std::string(plk.first) + " " + native);
			// The Lookup entry is there for the string case, which cannot be built without a
			// table; the numeric types accept it and go on without it.
			auto p = from_xml(std::string("<P Name='p' NumberElements='3' PLK='") + plk.first +
					  "' Native='" + native + "'><Lookup Key='1' Value='one'/></P>");
			EXPECT_EQ(p->extent().size, 3 * plk.second);
		}
	EXPECT_NO_THROW((typed<unsigned char, short>(from_xml("<P PLK='BOOL' Native='int16_t'/>"))));
	EXPECT_NO_THROW((typed<short, std::string>(
		from_xml("<P PLK='INT' Native='string'><Lookup Key='1' Value='x'/></P>"))));
	EXPECT_NO_THROW((typed<int, double>(from_xml("<P PLK='DINT' Native='double'/>"))));
}

// Type names must match exactly, including case, and a missing attribute is treated as an empty
// name. The stored type is examined before the native one, and OCTET without a length is no type
// either.
TEST(ParameterFromXml, NamesOutsideTheDispatchAreRefused)
{
	const std::pair<const char*, const char*> cases[] = {
		{"<P PLK='usint' Native='uint8_t'/>", "Unexpected PLK type usint!"},
		{"<P Native='uint8_t'/>", "Unexpected PLK type !"},
		{"<P PLK='OCTET' Native='uint8_t'/>", "Unexpected PLK type OCTET!"},
		{"<P PLK='UINT' Native='String'/>", "Unexpected native type String!"},
		{"<P PLK='UINT'/>", "Unexpected native type !"},
		{"<P PLK='UINT' Native='string'/>", "impossible string_parametric() construction"},
		{"<P PLK='UINT' Native='uint8_t' Role='Sideways'/>", "unexpected IORole string 'Sideways'!"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.first);
		EXPECT_TRUE(throws_text<std::runtime_error>([&] { from_xml(c.first); }, c.second));
	}
}

TEST(ParameterFromXml, CountsAndOffsetsArePlainNumbers)
{
	// Expressions are not evaluated: reading stops at the first character that is not part of a
	// number. 'N*2' therefore gives 0 and '2*N' gives 2, while a 0x prefix is understood as
	// hexadecimal.
	EXPECT_EQ(from_xml("<P PLK='INT' Native='int16_t' NumberElements='N*2'/>")->count(), 0u);
	EXPECT_EQ(from_xml("<P PLK='INT' Native='int16_t' NumberElements='2*N'/>")->count(), 2u);
	EXPECT_EQ(from_xml("<P PLK='INT' Native='int16_t' Offset='0x10'/>")->offset(), 16u);
	EXPECT_EQ(from_xml("<P PLK='INT' Native='int16_t' Role='Output'/>")->role(), IORole::Output);
}

// The length in the type name includes the terminator, so 8 bytes hold 7 characters and two
// elements take 16 bytes. Native is not looked at, and neither the kind of bracket nor a missing
// closing one matters.
TEST(ParameterFromXml, OctetTypesGiveFixedCapacityStrings)
{
	const char* forms[] = {"OCTET[8]", "OCTET(8)", "OCTET[8"};
	for (const char* plk : forms) {
		SCOPED_TRACE(plk);
		auto p = from_xml(std::string("<P Name='s' PLK='") + plk + "' Native='bogus' NumberElements='2'/>");
		EXPECT_EQ((typed<char*, char*>(p).max_length()), 7u);
		EXPECT_EQ(p->extent().size, 16u);
	}
	// Without a bracket no number is found where the length is expected. In the next case the
	// digits are read, but 4294967296 is one more than 32 bits can hold.
	EXPECT_TRUE(throws_text<std::invalid_argument>([] { from_xml("<P PLK='OCTET8'/>"); }, "stoul"));
	EXPECT_TRUE(throws_text<std::out_of_range>([] { from_xml("<P PLK='OCTET[4294967296]'/>"); }, "stoul"));
}

TEST(ParameterFromXml, TransformsConvertNumericValues)
{
	auto thirds = probe<unsigned short, unsigned short>(
		"<P PLK='UINT' Native='uint16_t'><LinearTransform Divisor='3'/></P>");
	// 10 / 3 is cut to 3, and storing 3 gives 3 * 3 = 9. With integer types a round trip need not
	// return the original raw value.
	EXPECT_EQ(thirds.present(10), 3);
	EXPECT_EQ(thirds.store(3), 9);
	auto halves = probe<unsigned char, double>(
		"<P PLK='USINT' Native='double'><LinearTransform Multiplicand='0.5' FinalAddend='-10'/></P>");
	// Presenting computes 100 * 0.5 - 10 = 40, and storing undoes the steps in reverse order: (40
	// + 10) / 0.5 = 100.
	EXPECT_EQ(halves.present(100), 40.0);
	EXPECT_EQ(halves.store(40.0), 100);
	auto triple = probe<unsigned char, unsigned char>(
		"<P PLK='USINT' Native='uint8_t'><LinearTransform Multiplicand='3'/><Lookup Key='1' Value='x'/></P>");
	EXPECT_EQ(triple.present(100), 44) << "300 keeps its low byte; the table is not used";
	auto identity = probe<unsigned char, unsigned char>("<P PLK='USINT' Native='uint8_t'><LinearTransform/></P>");
	EXPECT_EQ(identity.present(77), 77);
	auto empty_divisor = probe<unsigned char, double>(
		"<P PLK='USINT' Native='double'><LinearTransform Divisor=''/></P>");
	EXPECT_TRUE(std::isinf(empty_divisor.present(1))) << "an empty Divisor is 0, not the default";
}

TEST(ParameterFromXml, ParameterTablesKeepTheLastEntryOfAKey)
{
	// With string as native type the table is used and the transform ignored, the reverse of the
	// numeric case. Keys are reduced to the stored type's 8 bits: -1 becomes 255 and 300 becomes
	// 44.
	const std::string table = "<P PLK='USINT' Native='string'><LinearTransform Multiplicand='9'/>"
				  "<Lookup Key='1' Value='a'/><Lookup Key='1' Value='b'/>"
				  "<Lookup Key='-1' Value='minus'/><Lookup Key='0x10' Value='sixteen'/>"
				  "<Lookup Key='300' Value='wrapped'/><Lookup Key='7'/></P>";
	auto values = probe<unsigned char, std::string>(table);
	EXPECT_EQ(values.present(1), "b");
	EXPECT_EQ(values.present(255), "minus") << "signed keys keep their low bits";
	EXPECT_EQ(values.present(16), "sixteen");
	EXPECT_EQ(values.present(44), "wrapped");
	// Key 7 has an entry without a Value and key 8 has no entry at all; both present an empty text
	// and cannot be told apart this way.
	EXPECT_EQ(values.present(7), "");
	EXPECT_EQ(values.present(8), "");
	// Storing searches the table by text. A text that is not in it gives 0 instead of an error.
	EXPECT_EQ(values.store("sixteen"), 16);
	EXPECT_EQ(values.store("unknown"), 0);
}

// An Offset other than 0 stays; 0, given or not, means the cursor (stored
// constants and parameter files are packed so).
TEST(ParameterFromXml, AnOffsetGivenStaysAndZeroOrNoneTakesTheCursor)
{
	// The cursor stands just behind the previous parameter, without padding. In the second case a
	// covers bytes 8 to 11, so b lies at 12, c at 14 and, after its 4 bytes, d at 18.
	const struct Case {
		const char* name;
		std::vector<const char*> elements;
		std::vector<size_t> offsets;
	} cases[] = {
		{"explicit zeros are packed",
		 {"<P Name='a' PLK='UDINT' Native='uint32_t' Offset='0'/>",
		  "<P Name='b' PLK='UDINT' Native='uint32_t' Offset='0'/>", "<P Name='c' PLK='UDINT' Native='uint32_t'/>"},
		 {0, 4, 8}},
		{"a given offset moves the cursor",
		 {"<P Name='a' PLK='UDINT' Native='uint32_t' Offset='8'/>", "<P Name='b' PLK='UINT' Native='uint16_t'/>",
		  "<P Name='c' PLK='OCTET[4]' Offset='0'/>", "<P Name='d' PLK='INT' Native='string' Offset='0'><Lookup Key='1'/></P>"},
		 {8, 12, 14, 18}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TestBank bank("file");
		std::vector<std::shared_ptr<Parametric>> added;
		for (const char* element : c.elements)
			added.push_back(bank.add(from_xml(element)));
		// Until placement an offset is just what the element gave; the cursor is applied here, so
		// the checks have to follow.
		bank.place();
		for (size_t i = 0; i < added.size(); ++i)
			EXPECT_EQ(added[i]->offset(), c.offsets[i]) << c.elements[i];
	}
}

TEST(ParameterFromXml, HostileRangesAreRefusedNamingTheParameter)
{
	// The limits apply to each number and to what is derived from it. Offset 4294967294 fits 32
	// bits but its 4 bytes end beyond, and 3000000000 elements fit as a count but need 6000000000
	// bytes. The text names the parameter so that the element can be found.
	const std::pair<const char*, const char*> cases[] = {
		{"<P Name='s' PLK='OCTET[0]'/>", "variable s: OCTET length 0 is below 1"},
		{"<P Name='o' PLK='UDINT' Native='uint32_t' Offset='4294967296'/>",
		 "variable o: offset 4294967296 lies beyond 32 bits"},
		{"<P Name='w' PLK='UDINT' Native='uint32_t' Offset='4294967294'/>",
		 "variable w: 4 bytes at offset 4294967294 end beyond 32 bits"},
		{"<P Name='n' PLK='UDINT' Native='uint32_t' NumberElements='99999999999'/>",
		 "variable n: element count 99999999999 lies beyond 32 bits"},
		{"<P Name='b' PLK='USINT' Native='uint8_t' NumberElements='4294967296'/>",
		 "variable b: element count 4294967296 lies beyond 32 bits"},
		{"<P Name='m' PLK='UINT' Native='uint16_t' NumberElements='-3'/>",
		 "variable m: element count -3 is negative"},
		{"<P Name='t' PLK='INT' Native='string' NumberElements='3000000000'><Lookup Key='1'/></P>",
		 "variable t: 3000000000 elements of 2 bytes exceed 32 bits"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.first);
		EXPECT_TRUE(throws_text<std::runtime_error>([&] { from_xml(c.first); }, c.second));
	}
}

} // namespace

namespace {

TEST(ParameterBankFromXml, OneParameterPerElementIndexedInListOrder)
{
	XmlNodes xml("<F><Constants>"
		     "<Constant Name='a' PLK='UDINT' Native='uint32_t' Offset='8' Role='Output'/>"
		     "<Constant Name='b' PLK='UINT' Native='uint16_t' Offset='0'/>"
		     "<Constant Name='a' PLK='USINT' Native='uint8_t' Offset='20'/>"
		     "</Constants></F>");
	ParameterBank bank("consts", xml.select("/F/Constants/Constant"));
	ASSERT_EQ(bank.params().size(), 3u);
	// Both parameters named a stay in the list and count towards roles and impact. Only lookup by
	// name is limited to the later one.
	EXPECT_EQ(bank.lookup("a"), bank.params()[2]) << "the later of two names";
	EXPECT_EQ(bank.impact().offset, 0u);
	// The farthest end decides: the last element starts at 20 and is 1 byte long. The unused bytes
	// before offset 8 count too, as the impact starts at 0.
	EXPECT_EQ(bank.impact().size, 21u);
	EXPECT_EQ(bank.roles().count(IORole::Output), 1u);
	EXPECT_EQ(bank.roles().count(IORole::None), 2u);
}

TEST(ParameterBankFromXml, ImpactCoversWhatPlacementLays)
{
	XmlNodes xml("<F><C Name='x' PLK='UDINT' Native='uint32_t' Offset='8'/>"
		     "<C Name='y' PLK='UINT' Native='uint16_t' Offset='0'/>"
		     "<D Name='p' PLK='UDINT' Native='uint32_t' Offset='100'/>"
		     "<E Name='u' PLK='UDINT' Native='uint32_t' Offset='8'/><E Name='v' PLK='UINT' Native='uint16_t'/>"
		     "</F>");
	EXPECT_EQ(ParameterBank("e", xml.select("/F/None")).impact().size, 0u);
	// x covers bytes 8 to 11, and y follows at 12 although it states 0, which gives 14. Taking the
	// 0 literally would give 12, too little for what placement lays out.
	EXPECT_EQ(ParameterBank("c", xml.select("/F/C")).impact().size, 14u) << "Offset 0 lies at the cursor";
	EXPECT_EQ(ParameterBank("d", xml.select("/F/D")).impact().size, 104u);
	ParameterBank packed("e", xml.select("/F/E"));
	EXPECT_EQ(packed.impact().size, 14u) << "a parameter without offset counts where the cursor lays it";
	// The block is allocated by the impact size, so that number must agree with the layout attach
	// produces, or v would end up outside the block.
	std::vector<char> block(packed.impact().size);
	packed.attach(block.data());
	EXPECT_EQ(packed.lookup("v")->offset(), 12u);
	// The block is declared after the bank and so is destroyed before it. Detaching here keeps the
	// bank from holding a pointer to freed memory in the meantime.
	packed.attach(nullptr);
}

// The first element is valid and the second is not. The exception leaves the constructor, so a
// caller gets no bank holding only part of the list.
TEST(ParameterBankFromXml, AFailingElementLeavesNoBank)
{
	XmlNodes xml("<F><C Name='x' PLK='UDINT' Native='uint32_t'/><C Name='y' PLK='REAL'/></F>");
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { ParameterBank("c", xml.select("/F/C")); },
						    "Unexpected PLK type REAL!"));
}

} // namespace
