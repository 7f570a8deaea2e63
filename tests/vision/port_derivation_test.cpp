// Derivation of one wiring end from the other: the plain rule (the other's
// copy under this name and role) and the transformed rule (re-based copy
// for the same stored type, else the other's copy).
#include <memory>
#include <sstream>
#include <vector>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "transformed_io_port.h"
#include "xml_nodes.h"

namespace {

// Derives new wiring entries and checks which side each property comes from. The object
// derive_from or derive_output_from is called on gives the name; the argument gives the place of
// the data. A transformed port that meets a plain port of its stored type yields a re-based copy
// of itself, and otherwise the result is a copy of the argument. The tests tell the two apart with
// dynamic_cast on the result, and by values that differ between the two sides. text_of gives an
// entry's printed form for exact comparison.
std::string text_of(const NamedIO& entry)
{
	std::ostringstream os;
	os << entry;
	return os.str();
}

using ScaledInput = MemoryMappedTransformedIOPort<unsigned short, double>;

// A transformed input of three unsigned shorts at offset 0 with a factor of 3. It is counted once,
// so number() is 1 where a fresh port has 0, which shows in a derived entry whose count was
// copied.
std::unique_ptr<ScaledInput> function_input()
{
	TypedAccess<unsigned short, double> access;
	// The transform has to be assigned before the next line can write through it.
	access.transform_ = LinearTransform{};
	access.transform_->Multiplicand = 3;
	auto in = std::make_unique<ScaledInput>("FIn", IORole::Input, 0, 0, 3, access);
	in->count_wiring();
	return in;
}

TEST(PortDerivation, TransformedInputTakesTheRangeOfAPlainPortOfItsStoredType)
{
	auto in = function_input();
	// Same stored type and count but offset 100, so the derived port can only have its offset from
	// here.
	MemoryMappedIOPort<unsigned short> program_input("PIn", IORole::Input, 0, 100, 3);
	auto derived = in->derive_from(program_input);
	auto* d = dynamic_cast<ScaledInput*>(derived.get());
	ASSERT_TRUE(d);
	EXPECT_EQ(d->name(), "FIn");
	EXPECT_EQ(d->role(), IORole::Input);
	EXPECT_EQ(d->number(), 1u);
	EXPECT_EQ(d->transform_->Multiplicand, 3);
	EXPECT_EQ(d->offset(), 100u);
	EXPECT_EQ(d->count(), 3u);
	EXPECT_EQ(d->origin(), IOOrigin::Inputs);
	EXPECT_EQ(in->offset(), 0u) << "the source entry is unchanged";
}

TEST(PortDerivation, RebasedPortKeepsItsOwnByteSize)
{
	auto in = function_input();
	// Five elements against the port's own three. The derived port keeps 3 * 2 = 6 bytes, not the
	// 10 bytes of this one.
	MemoryMappedIOPort<unsigned short> wider("PIn", IORole::Input, 0, 20, 5);
	auto derived = in->derive_from(wider);
	auto& d = dynamic_cast<ScaledInput&>(*derived);
	EXPECT_EQ(d.byte_size(), 6u);
	EXPECT_EQ(d.count(), 3u);
	// The line combines both sides: element size 2, the other's 5 elements, the port's own 6
	// bytes, and the end 20 + 6 = 26.
	EXPECT_EQ(text_of(d), "Input/FIn{1} (origin:Inputs) @20+(2*5=6)=26");
	auto p = d.make_parameter();
	EXPECT_EQ(p->count(), 5u) << "the parameter views the other's elements";
	EXPECT_EQ(p->extent().offset, 20u);
}

TEST(PortDerivation, AnotherStoredTypeGivesTheOthersCopy)
{
	auto in = function_input();
	// The stored type is unsigned char, not unsigned short, so re-basing does not apply and the
	// transform is not carried over.
	MemoryMappedIOPort<unsigned char> bytes("PIn", IORole::Input, 0, 7, 2);
	auto derived = in->derive_from(bytes);
	EXPECT_FALSE(dynamic_cast<ScaledInput*>(derived.get()));
	auto* plain = dynamic_cast<MemoryMappedIOPort<unsigned char>*>(derived.get());
	ASSERT_TRUE(plain);
	EXPECT_EQ(plain->name(), "FIn");
	EXPECT_EQ(plain->role(), IORole::Input);
	EXPECT_EQ(plain->offset(), 7u);
	EXPECT_EQ(plain->number(), 0u) << "the other's wiring count";
}

TEST(PortDerivation, OutputIntoAVariableOfItsStoredType)
{
	MemoryMappedTransformedIOPort<int, int> out("Result", IORole::Output, 0, 0, 1, {});
	MemoryMappedIOPort<int> variable("X", IORole::Variable, 0, 64, 1);
	// The mark passes to the derived port, which therefore reports the origin Variables even
	// though its role is Output.
	variable.mark_variable();
	auto derived = out.derive_output_from(variable);
	auto* d = dynamic_cast<MemoryMappedTransformedIOPort<int, int>*>(derived.get());
	ASSERT_TRUE(d);
	EXPECT_EQ(d->name(), "Result");
	EXPECT_EQ(d->role(), IORole::Output);
	EXPECT_EQ(d->offset(), 64u);
	EXPECT_TRUE(d->variable());
	EXPECT_EQ(d->origin(), IOOrigin::Variables);
}

TEST(PortDerivation, OutputIntoAVariableOfAnotherTypeTakesTheVariablesRoleOnlyAsOutput)
{
	MemoryMappedTransformedIOPort<int, int> out("Result", IORole::Output, 0, 0, 1, {});
	MemoryMappedIOPort<unsigned short> variable("X", IORole::Variable, 0, 64, 1);
	// With differing stored types the two calls part: derive_output_from leaves the variable's
	// role in the copy, while derive_from gives it this port's role, Output.
	auto as_output = out.derive_output_from(variable);
	EXPECT_TRUE((dynamic_cast<MemoryMappedIOPort<unsigned short>*>(as_output.get())));
	EXPECT_EQ(as_output->name(), "Result");
	EXPECT_EQ(as_output->role(), IORole::Variable);
	EXPECT_EQ(out.derive_from(variable)->role(), IORole::Output);
}

TEST(PortDerivation, SameTransformedPairGivesTheOthersCopyWithItsTransform)
{
	auto in = function_input();
	auto other = function_input();
	// Factor 9 and offset 40 set this port apart from the first one, so the result shows which of
	// them was copied.
	other->transform_->Multiplicand = 9;
	other->set_offset(40);
	// Both store unsigned short, yet no re-basing happens, because the other is itself a
	// transformed port of the same pair: its factor 9 wins over 3.
	auto derived = in->derive_output_from(*other);
	auto& d = dynamic_cast<ScaledInput&>(*derived);
	EXPECT_EQ(d.name(), "FIn");
	EXPECT_EQ(d.transform_->Multiplicand, 9);
	EXPECT_EQ(d.offset(), 40u);
}

TEST(PortDerivation, PlainEntriesAndPortsDeriveByThePlainRule)
{
	// The entry is no port, but the derived object is one, since its type comes from the argument.
	// Name and role are the entry's; the origin stays that of the program input.
	NamedIO entry("FIn", IORole::Volatile, 0);
	MemoryMappedIOPort<int> program_input("PIn", IORole::Input, 0, 12, 1);
	auto port = entry.derive_from(program_input);
	auto* p = dynamic_cast<MemoryMappedIOPort<int>*>(port.get());
	ASSERT_TRUE(p);
	EXPECT_EQ(p->name(), "FIn");
	EXPECT_EQ(p->role(), IORole::Volatile);
	EXPECT_EQ(p->offset(), 12u);
	EXPECT_EQ(p->origin(), IOOrigin::Inputs);

	NamedIO plain_other("Y", IORole::Input, 0);
	MemoryMappedIOPort<int> output("Z", IORole::Output, 0, 0, 1);
	// The reverse case: deriving a port from a plain entry gives a plain entry, without offset or
	// count.
	auto back = output.derive_output_from(plain_other);
	EXPECT_FALSE(dynamic_cast<IOPort*>(back.get()));
	EXPECT_EQ(back->name(), "Z");
	EXPECT_EQ(back->origin(), IOOrigin::Outputs) << "follows the role of the derived entry";
}

TEST(PortDerivation, RebasingCopiesTheOthersDefaultPresentOrAbsent)
{
	XmlNodes xml("<V>5</V>");
	MemoryMappedTransformedIOPort<int, double> with("w", IORole::Input, 0, 0, 1, {});
	with.set_default(xml.first("/V").text());
	MemoryMappedIOPort<int> without("v", IORole::Variable, 0, 8, 1);
	// The absence of a default is copied too, so this port's own 5 is gone from the result.
	auto lost = with.derive_from(without);
	EXPECT_FALSE(dynamic_cast<MemoryMappedIOPort<int>&>(*lost).default_value());
	without.set_default(xml.first("/V").text());
	MemoryMappedTransformedIOPort<int, double> none("n", IORole::Input, 0, 0, 1, {});
	auto gained = none.derive_from(without);
	EXPECT_EQ(dynamic_cast<MemoryMappedIOPort<int>&>(*gained).default_value(), boost::optional<int>(5));
}

TEST(PortDerivation, TextPortTakesTheOthersTextLength)
{
	// One element of length 3 takes 3 + 1 = 4 bytes; the other port below has two of length 15, so
	// 2 * 16 = 32 bytes.
	MemoryMappedTransformedIOPort<char*, char*> in({}, "Label", IORole::Input, 0, 0, 1, 3);
	MemoryMappedIOPort<char*> program_input("Name", IORole::Input, 0, 32, 2, 15);
	auto derived = in.derive_from(program_input);
	auto& d = dynamic_cast<MemoryMappedTransformedIOPort<char*, char*>&>(*derived);
	EXPECT_EQ(d.length(), 15u);
	EXPECT_EQ(d.offset(), 32u);
	EXPECT_EQ(d.byte_size(), 4u) << "the byte size stays this port's";
	auto p = d.make_parameter();
	EXPECT_EQ(p->extent().offset, 32u);
	EXPECT_EQ(p->extent().size, 32u);

	// Its default fills the other's longer element, never reading past the
	// port's own bytes.
	XmlNodes xml("<V>abcdefghij</V>");
	d.set_default(xml.first("/V").text());
	// Filled with 'x' so that bytes left untouched would show. After "abcd" the rest of the
	// 16-byte element must be NUL.
	std::vector<char> block(64, 'x');
	p->place(block.data(), 0);
	d.apply_default(*p);
	EXPECT_EQ(std::string(block.data() + 32, 16), std::string("abcd\0\0\0\0\0\0\0\0\0\0\0\0", 16))
		<< "the default cut to the port's own 4 bytes";
	// block is declared after p and so destroyed before it; the parameter has to leave the block
	// while the memory still exists.
	p->place(nullptr, 0);
}

} // namespace
