// ParameterBank: memory impact and placement passes, name and role indexes,
// removal, procedure-call passes, printing, placing into a mapped bank.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bank_test_support.h"
#include "block_errors.h"
#include "host_parameter.h"
#include "parameter_bank.h"
#include "throws_text.h"

using namespace HalconCpp;

namespace {

// Goes through the stream operator, so it serves both the failure messages and the check of the
// printed form.
std::string text_of(const memory_impact& m)
{
	std::ostringstream os;
	os << m;
	return os.str();
}

TEST(MemoryImpact, AppendGrowsAtSameOffsetMergesDisjointAndRefusesOverlap)
{
	// Merging spans the gap between the ranges: {100, 4} and {2, 2} reach from 2 to 104, which
	// gives size 102. Equal offsets mean append instead, so {0, 4} and {0, 2} add up to 6.
	struct Case {
		memory_impact a, b, expected;
	} cases[] = {
		{{0, 4}, {0, 2}, {0, 6}},	// laid out after what a covers
		{{0, 0}, {8, 4}, {0, 12}},	// disjoint: merged
		{{100, 4}, {2, 2}, {2, 102}},
		{{0, 4}, {4, 0}, {0, 4}},	// an empty range shares no byte
	};
	for (const Case& c : cases) {
		// Works on a copy because <<= changes its left operand, and the messages still need the
		// original.
		memory_impact a = c.a;
		a <<= c.b;
		EXPECT_EQ(a.offset, c.expected.offset) << text_of(c.a) << " << " << text_of(c.b);
		EXPECT_EQ(a.size, c.expected.size) << text_of(c.a) << " << " << text_of(c.b);
	}
	// The ranges share bytes 4 to 7 and start at different offsets, so they can be neither
	// appended nor merged.
	memory_impact a{0, 8};
	EXPECT_TRUE(throws_text<std::logic_error>([&] { a <<= memory_impact{4, 8}; },
						  "overlapping memory_impact instances passed to << !"));
	EXPECT_EQ(text_of({6, 10}), "#{memory_impact: 10 bytes: #6 - #16}");
}

// One parameter of a layout case: bytes per element, constructor offset,
// kept offset, expected offset after attach.
struct Param {
	unsigned bytes;
	unsigned offset;
	// Tells the two meanings of offset 0 apart: when false, the parameter goes to the placement
	// cursor; when true, 0 is its real position.
	bool kept;
	size_t placed_at;
};

// The impact is used twice: as the expected result of adding the parameters, and through its end
// as the expected end of the placement pass.
struct LayoutCase {
	const char* what;
	std::vector<Param> params;
	memory_impact impact;
};

class BankLayout : public ::testing::TestWithParam<LayoutCase> {};

// The impact covers every byte the placement pass gives the parameters:
// a block sized from it holds them all.
TEST_P(BankLayout, ImpactCoversWhereAttachPlacesEveryParameter)
{
	const LayoutCase& c = GetParam();
	std::vector<std::shared_ptr<Parametric>> made;
	ParameterBank bank("b");
	for (size_t i = 0; i < c.params.size(); ++i) {
		const Param& p = c.params[i];
		made.push_back(number("p" + std::to_string(i), p.bytes, p.offset, p.kept));
		// The second argument asks for memory accounting, which makes the parameter count towards
		// the bank's impact.
		bank.add_parameter(made.back(), true);
	}
	EXPECT_EQ(bank.impact().offset, c.impact.offset);
	EXPECT_EQ(bank.impact().size, c.impact.size);

	// Sized by the end of the impact, not its size, because placements are counted from the start
	// of the block.
	std::vector<char> block(bank.impact().end());
	bank.attach(block.data());
	for (size_t i = 0; i < made.size(); ++i) {
		EXPECT_EQ(made[i]->offset(), c.params[i].placed_at) << "parameter " << i;
		EXPECT_EQ(made[i]->data(), block.data() + c.params[i].placed_at);
		EXPECT_LE(made[i]->extent().end(), bank.impact().end()) << "parameter " << i;
	}
	// This is the furthest end reached, not the end of the last parameter: in the case "kept at 0
	// after fixed" the last one ends at 2, yet the expected end is 12.
	EXPECT_EQ(bank.placement_end(), c.impact.end());
}

// In "unplaced one after another" the cursor moves 0, 4, 6, 14; the 8-byte parameter stays at 6,
// so number parameters are packed without rounding. In "unplaced after fixed" the first parameter
// covers 8 to 12, so the second starts at 12 and not in the free bytes before it.
INSTANTIATE_TEST_SUITE_P(
	Cases, BankLayout,
	::testing::Values(
		LayoutCase{"empty", {}, {0, 0}},
		LayoutCase{"unplaced one after another", {{4, 0, false, 0}, {2, 0, false, 4}, {8, 0, false, 6}}, {0, 14}},
		LayoutCase{"fixed offsets", {{4, 8, false, 8}, {2, 2, false, 2}}, {0, 12}},
		LayoutCase{"one fixed far out", {{4, 100, false, 100}}, {0, 104}},
		// Unplaced after a fixed parameter: laid at the cursor behind it,
		// and counted there.
		LayoutCase{"unplaced after fixed", {{4, 8, false, 8}, {4, 0, false, 12}}, {0, 16}},
		// A parameter that views a port at offset 0 keeps it.
		LayoutCase{"kept at 0 after fixed", {{4, 8, false, 8}, {2, 0, true, 0}}, {0, 12}},
		LayoutCase{"unplaced after kept", {{2, 0, true, 0}, {4, 0, false, 2}}, {0, 6}}),
	[](const ::testing::TestParamInfo<LayoutCase>& info) {
		// googletest allows only letters, digits and underscores in these names, so spaces are
		// replaced. The descriptions must stay distinct afterwards, since duplicate names are
		// rejected.
		std::string name = info.param.what;
		for (char& ch : name)
			if (ch == ' ')
				ch = '_';
		return name;
	});

// A copy of a parameter that keeps its offset views the same byte range.
TEST(KeptOffset, CloneKeepsOffsetZero)
{
	// clone() returns a plain pointer that the caller owns, so it goes straight into a unique_ptr.
	std::unique_ptr<Parametric> copy(number("p", 4, 0, true)->clone());
	// The argument is the cursor: with 8 the kept parameter still answers 0, while the ordinary
	// one below takes 8.
	EXPECT_EQ(copy->layout_at(8).offset, 0u);
	std::unique_ptr<Parametric> unplaced(number("q", 4)->clone());
	EXPECT_EQ(unplaced->layout_at(8).offset, 8u);
}

TEST(ParameterBank, ListConstructorLaysOutAsAddingWithMemoryAccounting)
{
	ParameterBank bank("list", {number("a", 4), number("b", 2), number("c", 8)});
	EXPECT_EQ(bank.params().size(), 3u);
	// 4 + 2 + 8 bytes. The constructor only accounts for memory; nothing is mapped until attach().
	EXPECT_EQ(bank.impact().size, 14u);
	EXPECT_EQ(bank.base(), nullptr);
	EXPECT_FALSE(bank.changed());
}

// Object elements lie at their alignment; the impact reaches the rounded
// end, so the bytes constructed in the block stay inside it.
TEST(ParameterBank, ImpactRoundsObjectParametersAsPlacementDoes)
{
	// One byte in front moves the cursor to 1, so the tuple has to be rounded up to its alignment.
	auto byte = number("flag", 1);
	auto tuple = std::make_shared<Parameter<HTuple, HTuple>>("t", 1, 0, IORole::None);
	ParameterBank bank("objects", {byte, tuple});
	const size_t at = alignof(HTuple);
	EXPECT_EQ(bank.impact().size, at + sizeof(HTuple));

	std::vector<char> block(bank.impact().end() + alignof(HTuple));
	// Steps forward to the next aligned address. With alignment 8 and an address that leaves
	// remainder 3, the step is 5; the outer modulo turns a step of 8 into 0 when the address is
	// already aligned.
	char* aligned = block.data() + (alignof(HTuple) - reinterpret_cast<uintptr_t>(block.data()) % alignof(HTuple)) % alignof(HTuple);
	bank.attach(aligned);
	EXPECT_EQ(tuple->offset(), at);
	EXPECT_LE(tuple->extent().end(), bank.impact().end());
	// The block is declared after the bank and goes away first, so the bank has to let go of the
	// tuple's memory while it still exists.
	bank.attach(nullptr);
}

TEST(ParameterBank, AttachNullThenAnotherBlockKeepsEveryOffset)
{
	// The layout is a at 0, b at its fixed 20 and c behind it at 22, so an offset lost on
	// detaching would show up in the second block.
	auto a = number("a", 4), b = number("b", 2, 20), c = number("c", 8);
	ParameterBank bank("b", {a, b, c});
	std::vector<char> first(bank.impact().end()), second(bank.impact().end());
	bank.attach(first.data());
	const unsigned offsets[] = {a->offset(), b->offset(), c->offset()};
	// A null block unmaps the parameters but leaves their offsets alone.
	bank.attach(nullptr);
	EXPECT_EQ(bank.base(), nullptr);
	EXPECT_FALSE(a->is_setup());
	EXPECT_EQ(a->offset(), offsets[0]);
	bank.attach(second.data());
	EXPECT_EQ(bank.base(), second.data());
	EXPECT_EQ(a->offset(), offsets[0]);
	EXPECT_EQ(b->offset(), offsets[1]);
	EXPECT_EQ(c->offset(), offsets[2]);
	EXPECT_EQ(c->data(), second.data() + offsets[2]);
}

TEST(ParameterBank, ParameterPlacedByAnotherBankTakesNoRoomAndStays)
{
	ParameterBank owner("owner");
	auto shared = number("shared", 4);
	// Naming another bank as the placer takes the parameter out of this bank's layout: the impact
	// is 4 + 2, and the parameter after it starts at 4 instead of 8.
	shared->placed_by(&owner);
	auto after = number("after", 2);
	ParameterBank bank("b", {number("first", 4), shared, after});
	EXPECT_EQ(bank.impact().size, 6u);
	std::vector<char> own(16), block(bank.impact().end());
	shared->place(own.data(), 8);
	bank.attach(block.data());
	EXPECT_EQ(after->offset(), 4u);
	EXPECT_EQ(shared->data(), own.data() + 8) << "another bank's parameter is not moved";
}

TEST(ParameterBank, LaterParameterOfSameNameWinsLookupBothStay)
{
	auto first = number("Gain", 4), second = number("Gain", 2);
	ParameterBank bank("b", {first, second});
	EXPECT_EQ(bank.params().size(), 2u);
	EXPECT_EQ(bank.lookup("Gain"), second);
	// "map::at" is the libstdc++ wording for a missing key, so this check depends on that standard
	// library.
	EXPECT_TRUE(throws_text<std::out_of_range>([&] { bank.lookup("Offset"); }, "map::at"));
}

TEST(ParameterBank, RolesIndexHoldsEveryParameterInInsertionOrder)
{
	auto in1 = std::make_shared<Parameter<int, int>>("a", 1, 0, IORole::Input);
	auto out = std::make_shared<Parameter<int, int>>("b", 1, 0, IORole::Output);
	auto in2 = std::make_shared<Parameter<int, int>>("c", 1, 0, IORole::Input);
	ParameterBank bank("b", {in1, out, in2});
	// The index maps a role to positions in params(), and equal roles keep the order in which they
	// were added, here 0 and 2.
	auto inputs = bank.roles().equal_range(IORole::Input);
	std::vector<size_t> positions;
	for (auto it = inputs.first; it != inputs.second; ++it)
		positions.push_back(it->second);
	EXPECT_EQ(positions, (std::vector<size_t>{0, 2}));
}

TEST(ParameterBank, DeleteParameterReindexesAndRefusesAbsentNameOrAccounting)
{
	auto a = number("a", 4), b = number("b", 2), c = number("c", 1);
	ParameterBank bank("b", {a, b, c});
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { bank.delete_parameter("x", false); },
						    "trying to remove wrong Parametric from bank!"));
	// Asking for accounting on removal is refused before anything is removed, so all three
	// parameters remain.
	EXPECT_THROW(bank.delete_parameter("a", true), std::invalid_argument);
	EXPECT_EQ(bank.params().size(), 3u);

	// Removing position 0 shifts b and c down by one, so an index that holds positions has to be
	// rebuilt; the lookups below check that names still lead to the right parameters.
	bank.delete_parameter("a", false);
	EXPECT_EQ(bank.params().size(), 2u);
	EXPECT_EQ(bank.lookup("c"), c);
	EXPECT_EQ(bank.lookup("b"), b);
	EXPECT_THROW(bank.lookup("a"), std::out_of_range);
	EXPECT_EQ(bank.roles().size(), 2u);
	// 4 + 2 + 1 from construction. The layout is not compacted.
	EXPECT_EQ(bank.impact().size, 7u) << "removal gives no memory back";
}

TEST(ParameterBank, PrintShowsHeaderAndOneLinePerParameter)
{
	ParameterBank empty("nothing");
	std::ostringstream os;
	os << empty;
	EXPECT_EQ(os.str(), "ParameterBank(nothing): 0 entries, mapped at base address 0 impact: from 0 across 0 bytes\n");

	auto a = number("a", 4), b = number("b", 2);
	ParameterBank bank("two", {a, b});
	std::vector<char> block(6);
	bank.attach(block.data());
	std::ostringstream text, expected;
	bank.print(text);
	// The cast to void* makes the stream print an address; a char* would be read as text.
	expected << "ParameterBank(two): 2 entries, mapped at base address " << static_cast<void*>(block.data())
		 << " impact: from 0 across 6 bytes\n";
	// The expected lines use each parameter's own print(), so this fixes the prefix, order and
	// line ends but not the text of a parameter.
	for (auto& p : {a, b}) {
		expected << "Parameter: ";
		p->print(expected);
		expected << "\n";
	}
	EXPECT_EQ(text.str(), expected.str());
}

TEST(ParameterBank, MakeParameterBankGivesEmptyNamedBank)
{
	std::unique_ptr<ParameterBank> bank = make_parameter_bank("made");
	EXPECT_EQ(bank->name(), "made");
	EXPECT_TRUE(bank->params().empty());
	EXPECT_EQ(bank->impact().size, 0u);
}

TEST(ParameterBank, PlaceInBankPlacesAtOnceWhereAttachWouldLayIt)
{
	auto first = number("first", 4);
	ParameterBank bank("b", {first});
	std::vector<char> block(16);
	bank.attach(block.data());

	// The bank is already mapped, so the parameter is placed within the call, at the cursor behind
	// the first one's 4 bytes.
	auto added = place_in_bank(number("added", 2), true, &bank);
	// Passing boost::none reads the placing bank without setting it.
	EXPECT_TRUE(added->placed_by(boost::none) == Parametric::BankRef(&bank));
	EXPECT_EQ(bank.lookup("added"), added);
	// The impact does not cover bytes 4 and 5, so a block sized from it alone would be too short
	// for this parameter; the block here has 16 bytes.
	EXPECT_EQ(bank.impact().size, 4u) << "added without memory accounting";
	EXPECT_EQ(added->data(), block.data() + 4);
	bank.attach(block.data());
	EXPECT_EQ(added->data(), block.data() + 4) << "the next pass leaves it in place";

	// With false the parameter is neither placed nor added, so the bank still has two.
	auto unplaced = place_in_bank(number("free", 2), false, &bank);
	EXPECT_FALSE(unplaced->is_setup());
	EXPECT_EQ(bank.params().size(), 2u);
}

TEST(ParameterBank, PlaceInUnmappedBankWaitsForAttach)
{
	ParameterBank bank("b", {number("first", 4)});
	// There is no block yet, so only the bank and the kept offset 12 are recorded. Bytes 12 to 16
	// then just fit the block.
	auto added = place_in_bank(number("v", 4, 12, true), true, &bank);
	EXPECT_FALSE(added->is_setup());
	std::vector<char> block(16);
	bank.attach(block.data());
	EXPECT_EQ(added->data(), block.data() + 12);
}

TEST(ParameterBank, AttachWithinRefusesBlockTooSmallBeforePlacingAnything)
{
	auto a = number("a", 4), far = number("far", 4, 60, true);
	ParameterBank bank("b", {a});
	// Added without accounting, so the impact stays at 4 bytes although this parameter ends at 60
	// + 4. The required size of 64 below therefore comes from the layout, not from the impact.
	bank.add_parameter(far, false);
	std::vector<char> block(64);
	// Written out as try and catch because the sizes carried by the exception are checked, not
	// only its type.
	try {
		bank.attach_within(block.data(), 32);
		FAIL() << "did not throw";
	} catch (const SizeMismatch& e) {
		EXPECT_EQ(e.required, 64u);
		EXPECT_EQ(e.available, 32u);
	}
	// Parameter a would fit into 32 bytes; that it is still not set up shows that the size check
	// precedes the whole pass.
	EXPECT_FALSE(a->is_setup());
	EXPECT_EQ(bank.base(), nullptr);
	// A block of exactly the required size is accepted.
	bank.attach_within(block.data(), 64);
	EXPECT_EQ(far->data(), block.data() + 60);
}

// Adds nothing to its base and only gives these tests a suite name of their own.
class BankCalls : public BankProcedures {};

TEST_F(BankCalls, SetParamPassesManagedParametersAndBothOfSameName)
{
	std::vector<char> block(16);
	// The values make each wrong path visible: the sum would be 105 if the first Gain had won, and
	// 1007 if the foreign Offset had been passed.
	auto gain1 = integer("Gain", 5, block.data(), 0);
	auto gain2 = integer("Gain", 7, block.data(), 4);
	auto offset = integer("Offset", 100, block.data(), 8);
	ParameterBank in("in", {gain1, gain2, offset});
	ParameterBank other("other");
	auto foreign = integer("Offset", 1000, block.data(), 12);
	foreign->managed_by(&other);
	in.add_parameter(foreign, false);

	auto call = call_of("bank_sum");
	in.set_param(call);
	call.Execute();
	// The later Gain overwrote the earlier one in the call; the Offset
	// managed by another bank was not passed.
	EXPECT_EQ(call.GetOutputCtrlParamTuple("Sum"), HTuple(Hlong(107)));
}

TEST_F(BankCalls, GetParamReadsManagedParametersAndStaysChangedUntilSnapshot)
{
	std::vector<char> block(8);
	auto sum = integer("Sum", 0, block.data(), 0);
	auto count = integer("GainCount", 0, block.data(), 4);
	ParameterBank out("out", {sum, count});
	ParameterBank other("other");
	// The parameter stays in the bank's list; only the reading of call results passes it by.
	count->managed_by(&other);

	auto call = call_of("bank_sum");
	// The inputs are set directly on the call, without a bank, so the 5 below is 2 + 3 from the
	// procedure.
	call.SetInputCtrlParamTuple("Gain", HTuple(Hlong(2)));
	call.SetInputCtrlParamTuple("Offset", HTuple(Hlong(3)));
	call.Execute();
	EXPECT_TRUE(out.get_param(call));
	EXPECT_EQ(value_of(sum), 5);
	EXPECT_EQ(value_of(count), 0) << "managed by another bank: not read";
	EXPECT_TRUE(out.changed());

	// Nothing more to read: still true until the snapshot.
	sum->managed_by(&other);
	EXPECT_TRUE(out.get_param(call));
	out.snapshot();
	EXPECT_FALSE(out.changed());
	// Both parameters are now managed elsewhere, so nothing can mark the bank as changed again and
	// the result turns false.
	EXPECT_FALSE(out.get_param(call));
}

} // namespace
