// Named entries and memory-mapped ports: origins, text forms, copies,
// defaults, the parameters they make, and the OCTET text ports.
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "has_io.h"
#include "memory_mapped_io_port.h"
#include "parameter_test_support.h"
#include "throws_text.h"
#include "vf_port_reader.h"
#include "xml_nodes.h"

namespace {

// Formats an entry through its stream operator, so the text expectations below cover exactly what
// printing yields.
std::string text_of(const NamedIO& entry)
{
	std::ostringstream os;
	os << entry;
	return os.str();
}

// Narrows an owned entry to T without losing it. The cast runs while the argument still owns the
// object, so on a mismatch the throw also frees the entry; release comes after the check, and the
// same object is then owned under its derived type.
template <class T>
std::unique_ptr<T> as(std::unique_ptr<NamedIO> entry)
{
	T* typed = dynamic_cast<T*>(entry.get());
	if (!typed)
		throw std::runtime_error("entry of another class");
	entry.release();
	return std::unique_ptr<T>(typed);
}

struct OriginCase {
	IORole role;
	IOOrigin origin;
};

TEST(NamedIO, OriginFollowsTheRole)
{
	const OriginCase cases[] = {
		{IORole::Input, IOOrigin::Inputs},	{IORole::Volatile, IOOrigin::Inputs},
		{IORole::Output, IOOrigin::Outputs},	{IORole::CycleTime, IOOrigin::Outputs},
		{IORole::NetTime, IOOrigin::Outputs},	{IORole::Status, IOOrigin::Outputs},
		{IORole::Variable, IOOrigin::Variables},
	};
	// Both constructors must derive the same origin from a role, so each role is tried on a plain
	// entry and on a port.
	for (const auto& c : cases) {
		SCOPED_TRACE(to_string(c.role));
		EXPECT_EQ(NamedIO("n", c.role, 0).origin(), c.origin);
		EXPECT_EQ(MemoryMappedIOPort<int>("n", c.role, 0, 0, 1).origin(), c.origin);
	}
}

TEST(NamedIO, RolesWithoutBlockAreRefused)
{
	EXPECT_TRUE(throws_text<std::runtime_error>([] { NamedIO("n", IORole::None, 0); },
						    "impossible NamedIO role "));
	EXPECT_TRUE(throws_text<std::runtime_error>(
		[] { MemoryMappedIOPort<short>("n", IORole::TypedModel, 0, 0, 1); },
		"impossible NamedIO role TypedModel"));
	// Cloning applies the same rule as construction: a valid Input entry cannot be turned into one
	// with role None.
	NamedIO entry("n", IORole::Input, 0);
	EXPECT_THROW(entry.clone(boost::none, IORole::None), std::runtime_error);
}

TEST(NamedIO, PrintsRoleNameWiringsMarkAndOrigin)
{
	// The wiring count appears in braces when it is not zero, as {2} here, and is left out for
	// "Go", which has 0.
	NamedIO counter("Counter", IORole::Variable, 2);
	counter.mark_variable();
	EXPECT_EQ(text_of(counter), "Variable/Counter{2} >V<  (origin:Variables)");
	EXPECT_EQ(text_of(NamedIO("Go", IORole::Input, 0)), "Input/Go (origin:Inputs)");
	// The range reads as offset, element size times count, and end. Three 2-byte elements take 6
	// bytes, so a port at 100 ends at 106.
	EXPECT_EQ(text_of(MemoryMappedIOPort<unsigned short>("Speed", IORole::Input, 0, 100, 3)),
		  "Input/Speed (origin:Inputs) @100+(2*3=6)=106");
	// A port without elements is legal: it covers 4*0=0 bytes and ends where it starts, at 12.
	EXPECT_EQ(text_of(MemoryMappedIOPort<int>("Z", IORole::Output, 0, 12, 0)),
		  "Output/Z (origin:Outputs) @12+(4*0=0)=12");
}

TEST(NamedIO, SpecialRolesNeedNoWiring)
{
	// Both entries start with a wiring count of 0. That leaves the output in need of wiring, while
	// the special role exempts the cycle time. One count_wiring() raises the output's number to 1
	// and settles it.
	NamedIO out("o", IORole::Output, 0), cycle("c", IORole::CycleTime, 0);
	EXPECT_TRUE(out.needs_wiring());
	EXPECT_FALSE(cycle.needs_wiring());
	EXPECT_TRUE(cycle.has_special_role());
	out.count_wiring();
	EXPECT_FALSE(out.needs_wiring());
	EXPECT_EQ(out.number(), 1u);
}

TEST(MemoryMappedIOPort, CloneKeepsTheOriginAndCloneForRoleFollowsTheRole)
{
	MemoryMappedIOPort<int> out("o", IORole::Output, 0, 8, 2);
	// clone() takes the new name and role but carries the origin over, so an Output cloned as
	// Input still belongs to Outputs. clone_for_role() works the origin out anew from the role it
	// is given and gets Inputs.
	auto clone = as<MemoryMappedIOPort<int>>(out.clone(std::string("i"), IORole::Input));
	EXPECT_EQ(clone->role(), IORole::Input);
	EXPECT_EQ(clone->origin(), IOOrigin::Outputs);
	auto for_role = out.clone_for_role(std::string("i"), IORole::Input);
	EXPECT_EQ(for_role->origin(), IOOrigin::Inputs);
	EXPECT_EQ(for_role->name(), "i");
}

TEST(MemoryMappedIOPort, CloneWithoutArgumentsIsAnEqualIndependentCopy)
{
	XmlNodes xml("<V>7</V>");
	// The port is held by pointer so that it can be destroyed before the copy is examined; a copy
	// that leaned on its source would fail below.
	auto port = std::make_unique<MemoryMappedIOPort<short>>("p", IORole::Variable, 3, 40, 5);
	port->mark_variable();
	port->set_default(xml.first("/V").text());
	auto copy = as<MemoryMappedIOPort<short>>(port->clone());
	port.reset();
	EXPECT_EQ(copy->name(), "p");
	EXPECT_EQ(copy->role(), IORole::Variable);
	EXPECT_EQ(copy->number(), 3u);
	EXPECT_TRUE(copy->variable());
	EXPECT_EQ(copy->origin(), IOOrigin::Variables);
	EXPECT_EQ(copy->offset(), 40u);
	EXPECT_EQ(copy->count(), 5u);
	// Five shorts of 2 bytes each.
	EXPECT_EQ(copy->byte_size(), 10u);
	EXPECT_EQ(copy->block_id(), -1);
	EXPECT_EQ(copy->default_value(), boost::optional<short>(7));
}

TEST(MemoryMappedIOPort, DefaultsKeepTheLowBitsOfA32BitNumber)
{
	// Values too wide for the element type lose their high bits: 300-256=44 as unsigned char,
	// 200-256=-56 as signed char, 70000-65536=4464 as short. The hexadecimal form 0x10 is accepted
	// and gives 16.
	XmlNodes xml("<D><a>300</a><b>200</b><c/><d>-1</d><e>70000</e><f>0x10</f></D>");
	MemoryMappedIOPort<unsigned char> u8("u", IORole::Variable, 0, 0, 1);
	MemoryMappedIOPort<signed char> i8("s", IORole::Variable, 0, 0, 1);
	MemoryMappedIOPort<short> i16("h", IORole::Variable, 0, 0, 1);
	MemoryMappedIOPort<unsigned int> u32("w", IORole::Variable, 0, 0, 1);
	// A port without a default holds an empty optional, which differs from the default of 0 that
	// an element without text sets further down.
	EXPECT_FALSE(u8.default_value());
	u8.set_default(xml.first("/D/a").text());
	EXPECT_EQ(*u8.default_value(), 44);
	i8.set_default(xml.first("/D/b").text());
	EXPECT_EQ(*i8.default_value(), -56);
	u8.set_default(xml.first("/D/c").text());
	EXPECT_EQ(u8.default_value(), boost::optional<unsigned char>(0)) << "no text: a default of 0";
	u32.set_default(xml.first("/D/d").text());
	EXPECT_EQ(*u32.default_value(), 0u) << "unsigned conversion of a negative number";
	i16.set_default(xml.first("/D/e").text());
	EXPECT_EQ(*i16.default_value(), 4464);
	u32.set_default(xml.first("/D/f").text());
	EXPECT_EQ(*u32.default_value(), 16u);
}

TEST(MemoryMappedIOPort, ApplyDefaultWritesElementZeroOnly)
{
	// 513 is 0x0201, so on a little-endian target its bytes are 01 then 02. Values with two
	// different bytes make a swapped or one-byte write visible.
	XmlNodes xml("<V>513</V>");
	MemoryMappedIOPort<unsigned short> port("p", IORole::Variable, 0, 0, 3);
	auto p = port.make_parameter();
	// Room for three 2-byte elements, filled with 'x' so that untouched bytes can be told from
	// written ones.
	std::vector<char> block(6, 'x');
	// The parameter works directly on this memory once placed, which is why writes can be checked
	// in the block itself.
	p->place(block.data(), 0);

	port.apply_default(*p);
	EXPECT_EQ(std::string(block.data(), 6), "xxxxxx") << "no default: nothing written";
	port.set_default(xml.first("/V").text());
	port.apply_default(*p);
	EXPECT_EQ(std::string(block.data(), 6), std::string("\x01\x02xxxx", 6));

	MemoryMappedIOPort<unsigned short> none("n", IORole::Variable, 0, 0, 1);
	// This parameter has no memory behind it. The call passes because the port has no default to
	// write; with one it would throw, as the next test shows.
	auto unplaced = none.make_parameter();
	EXPECT_NO_THROW(none.apply_default(*unplaced)) << "nothing to write into a parameter not set up";
}

TEST(MemoryMappedIOPort, ApplyDefaultPassesTheParameterErrorsOn)
{
	XmlNodes xml("<V>1</V>");
	// A count of 0 gives two separate reasons to fail. Before place() the parameter has no memory;
	// afterwards it has memory but no element 0 to take the default. Both surface as
	// std::logic_error, which apply_default() does not swallow.
	MemoryMappedIOPort<int> empty("z", IORole::Variable, 0, 0, 0);
	empty.set_default(xml.first("/V").text());
	auto p = empty.make_parameter();
	EXPECT_THROW(empty.apply_default(*p), std::logic_error) << "not set up";
	char block[4];
	p->place(block, 0);
	EXPECT_THROW(empty.apply_default(*p), std::logic_error) << "no element 0";
	EXPECT_EQ(empty.byte_size(), 0u);
}

TEST(MemoryMappedIOPort, ParametersAreNewAndKeepThePortOffsetZeroIncluded)
{
	MemoryMappedIOPort<int> first("first", IORole::Input, 0, 4, 1);
	MemoryMappedIOPort<unsigned char> at_zero("zero", IORole::Input, 0, 0, 2);
	// Two calls give two distinct parameters, each carrying the port's name, role, count and
	// offset but no memory until a bank places it.
	auto a = at_zero.make_parameter();
	auto b = at_zero.make_parameter();
	EXPECT_NE(a, b);
	EXPECT_EQ(a->name(), "zero");
	EXPECT_EQ(a->role(), IORole::Input);
	EXPECT_EQ(a->count(), 2u);
	EXPECT_FALSE(a->is_setup());
	EXPECT_TRUE((dynamic_cast<Parameter<unsigned char, unsigned char>*>(a.get())));

	// Laid out after a parameter at 4..8, the port's parameter stays at 0.
	TestBank bank("b");
	bank.add(first.make_parameter());
	bank.add(a);
	bank.place();
	// An offset of 0 is a real position here, not a request for the next free one; otherwise the
	// parameter would land at 8, behind the int.
	EXPECT_EQ(a->offset(), 0u);
	EXPECT_EQ(a->data(), bank.block());
}

TEST(MemoryMappedIOPort, RangesBeyondThirtyTwoBitsAreRefused)
{
	// 0x40000000 ints of 4 bytes are 0x100000000 bytes, one more than 32 bits can hold. The next
	// port is small, but 0xFFFFFFFE+4 passes the limit. The last one ends at
	// 0xFFFFFFFB+4=0xFFFFFFFF, the largest end that still fits.
	EXPECT_THROW(MemoryMappedIOPort<int>("p", IORole::Input, 0, 0, 0x40000000u), std::runtime_error);
	EXPECT_THROW(MemoryMappedIOPort<short>("p", IORole::Input, 0, 0xFFFFFFFEu, 2), std::runtime_error);
	EXPECT_NO_THROW(MemoryMappedIOPort<short>("p", IORole::Input, 0, 0xFFFFFFFBu, 2));
}

TEST(ReadNamedIOs, AppendsPlainEntriesInDocumentOrder)
{
	XmlNodes xml("<F><Variable Name='a' Role='Input'/><Variable Name='b' Role='Status'/>"
		     "<Variable Name='c' Role='Activity'/></F>");
	HasIO::NameList list;
	// A selection without nodes is no error and leaves the list as it was.
	read_named_ios(list, xml.select("/F/Nothing"), "");
	EXPECT_TRUE(list.empty());
	EXPECT_TRUE(throws_text<std::runtime_error>(
		[&] { read_named_ios(list, xml.select("/F/Variable"), ""); },
		"unexpected IORole string 'Activity'!"));
	// Entries are appended one by one, so the bad role of 'c' leaves 'a' and 'b' behind; a caller
	// that catches the error holds a partly filled list.
	ASSERT_EQ(list.size(), 2u) << "entries read before the failure stay";
	EXPECT_EQ(text_of(*list[1]), "Status/b (origin:Outputs)");
	EXPECT_FALSE(dynamic_cast<IOPort*>(list[0].get()));
}

// OCTET text ports.

struct DefaultCase {
	// Includes the terminator, so the port is built with length n-1. The expected bytes are
	// compared over n because they contain zeros.
	unsigned n;	// OCTET[n]
	const char* text;
	const char* element0; // the n bytes written
};

TEST(StringIOPort, SizesAndTextForm)
{
	// Length 7 plus the terminator makes 8-byte elements; three of them take 24 bytes, so the port
	// runs from 16 to 40.
	MemoryMappedIOPort<char*> port("Label", IORole::Output, 0, 16, 3, 7);
	EXPECT_EQ(port.element_size_, 8u);
	EXPECT_EQ(port.byte_size(), 24u);
	EXPECT_EQ(port.count(), 3u);
	EXPECT_EQ(port.length(), 7u);
	EXPECT_EQ(port.block_id(), -1);
	EXPECT_EQ(text_of(port), "Output/Label (origin:Outputs) @16+(8*3=24)=40");
	auto p = port.make_parameter();
	auto* s = dynamic_cast<Parameter<char*, char*>*>(p.get());
	ASSERT_TRUE(s);
	EXPECT_EQ(s->max_length(), 7u);
	EXPECT_EQ(s->count(), 3u);
	EXPECT_EQ(s->offset(), 16u);
	EXPECT_EQ(s->role(), IORole::Output);
}

// As every port's, a text port's parameter keeps offset 0 behind other
// parameters instead of taking the cursor.
TEST(StringIOPort, ParametersKeepThePortOffsetZero)
{
	MemoryMappedIOPort<int> first("first", IORole::Input, 0, 4, 1);
	// Two elements of 3+1 bytes cover 0..8 and so overlap the int at 4..8; the text parameter must
	// still stay at 0.
	MemoryMappedIOPort<char*> at_zero("text", IORole::Input, 0, 0, 2, 3);
	auto p = at_zero.make_parameter();
	TestBank bank("b");
	bank.add(first.make_parameter());
	bank.add(p);
	bank.place();
	EXPECT_EQ(p->offset(), 0u);
	EXPECT_EQ(p->data(), bank.block());
}

TEST(StringIOPort, ApplyDefaultCutsAndPadsElementZero)
{
	// Eight bytes hold seven characters and a terminator, so "abcdefghij" is cut after 'g', while
	// "ab" is filled up with six zeros. With n=1 the length is 0 and nothing but the terminator
	// fits.
	const DefaultCase cases[] = {
		{8, "abcdefghij", "abcdefg\0"},
		{8, "ab", "ab\0\0\0\0\0\0"},
		{8, "", "\0\0\0\0\0\0\0\0"},
		{1, "xyz", "\0"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		XmlNodes xml(std::string("<V>") + c.text + "</V>");
		MemoryMappedIOPort<char*> port("s", IORole::Variable, 0, 0, 2, c.n - 1);
		port.set_default(xml.first("/V").text());
		// The cut happens when the default is applied, not when it is set.
		EXPECT_EQ(*port.default_value(), c.text) << "kept whole";
		auto p = port.make_parameter();
		std::vector<char> block(2 * c.n, 'x');
		p->place(block.data(), 0);
		port.apply_default(*p);
		EXPECT_EQ(std::string(block.data(), c.n), std::string(c.element0, c.n));
		EXPECT_EQ(std::string(block.data() + c.n, c.n), std::string(c.n, 'x')) << "element 1 untouched";
	}
}

TEST(StringIOPort, ApplyDefaultOnAParameterNotSetUpFails)
{
	XmlNodes xml("<V>t</V>");
	MemoryMappedIOPort<char*> port("s", IORole::Variable, 0, 0, 1, 3);
	port.set_default(xml.first("/V").text());
	auto p = port.make_parameter();
	EXPECT_THROW(port.apply_default(*p), std::logic_error);
}

TEST(StringIOPort, ClonesKeepTheDefaultAndCloneForRoleIsPlain)
{
	XmlNodes xml("<V>hi</V>");
	TypedAccess<char*, char*> access;
	// An engaged transform, even a default-constructed one, lets the test see whether a clone
	// carries it along.
	access.transform_ = LinearTransform{};
	MemoryMappedTransformedIOPort<char*, char*> port(access, "s", IORole::Input, 0, 4, 2, 5);
	port.set_default(xml.first("/V").text());
	// clone() keeps the dynamic type, the transform, the default and the origin. clone_for_role()
	// drops to a plain port without a transform and takes its origin from the new role, yet it
	// keeps the default.
	auto clone = port.clone(std::string("t"), IORole::Output);
	auto* same = dynamic_cast<MemoryMappedTransformedIOPort<char*, char*>*>(clone.get());
	ASSERT_TRUE(same);
	EXPECT_EQ(*same->default_value(), "hi");
	EXPECT_TRUE(same->transform_);
	EXPECT_EQ(same->origin(), IOOrigin::Inputs);
	auto plain = port.clone_for_role(boost::none, IORole::Output);
	EXPECT_FALSE((dynamic_cast<MemoryMappedTransformedIOPort<char*, char*>*>(plain.get())));
	EXPECT_EQ(plain->origin(), IOOrigin::Outputs);
	EXPECT_EQ(*dynamic_cast<MemoryMappedIOPort<char*>&>(*plain).default_value(), "hi");
	EXPECT_EQ(text_of(port), "Input/s (origin:Inputs) @4+(6*2=12)=16") << "the transform is not shown";
}

TEST(StringIOPort, LengthWithoutRoomForTheTerminatorIsRefused)
{
	// Adding the terminator to 0xFFFFFFFF would wrap a 32-bit element size to 0. In the second
	// case the element size 0x10001 fits, but 0x10000 such elements exceed 32 bits.
	EXPECT_THROW(MemoryMappedIOPort<char*>("s", IORole::Input, 0, 0, 1, 0xFFFFFFFFu), std::runtime_error);
	EXPECT_THROW(MemoryMappedIOPort<char*>("s", IORole::Input, 0, 0, 0x10000u, 0x10000u), std::runtime_error);
}

} // namespace
