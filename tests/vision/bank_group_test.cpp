// ParameterBankGroup forwarding to its members, and VolatilesBank telling
// whether its values changed since the last snapshot.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bank_test_support.h"
#include "parameter_bank_group.h"
#include "parameter_test_support.h"
#include "volatiles_bank.h"

using namespace HalconCpp;

namespace {

class Group : public BankProcedures {};

TEST_F(Group, EmptyGroupPassesNothingReadsNothingPrintsItsName)
{
	ParameterBankGroup group("none", {});
	auto call = call_of("bank_generic_double");
	group.set_param(call);
	call.Execute();
	EXPECT_EQ(call.GetOutputCtrlParamTuple("GenParamNamesOut").Length(), 0);
	EXPECT_FALSE(group.get_param(call));
	std::ostringstream os;
	group.print(os);
	EXPECT_EQ(os.str(), "ParameterBankGroup(none)\n");
}

TEST_F(Group, MembersPassInOrderAndEveryMemberIsRead)
{
	// One block serves both sides: the inputs lie at bytes 0 and 4, the results read back at 8 and
	// 12.
	std::vector<char> block(16);
	ParameterBank gains("gains", {integer("Gain", 5, block.data(), 0)});
	ParameterBank offsets("offsets", {integer("Offset", 30, block.data(), 4)});
	ParameterBankGroup in("in", {&gains, &offsets});
	auto call = call_of("bank_sum");
	in.set_param(call);
	call.Execute();
	EXPECT_EQ(call.GetOutputCtrlParamTuple("Sum"), HTuple(Hlong(35)));

	// The first member reports new values, the second has nothing to read:
	// the group answers true and both were asked.
	auto sum = integer("Sum", 0, block.data(), 8);
	auto count = integer("GainCount", 0, block.data(), 12);
	ParameterBank first("first", {sum});
	ParameterBank second("second", {count});
	// quiet has no parameters and stands between the other two, so count is filled only if the
	// group goes on past it. Both results start at 0, so 35 and 1 must come from the call.
	ParameterBank quiet("quiet");
	ParameterBankGroup out("out", {&first, &quiet, &second});
	EXPECT_TRUE(out.get_param(call));
	EXPECT_EQ(value_of(sum), 35);
	EXPECT_EQ(value_of(count), 1);
	EXPECT_FALSE(out.changed()) << "the group's own flag is not touched";

	// The group prints its own line first, then what each member prints by itself, in member order
	// and each followed by a newline.
	std::ostringstream text, expected;
	out.print(text);
	expected << "ParameterBankGroup(out)\n";
	for (const ParameterBank* b : {&first, &quiet, &second}) {
		b->print(expected);
		expected << "\n";
	}
	EXPECT_EQ(text.str(), expected.str());
}

class Volatiles : public ::testing::Test {
protected:
	// Parentheses matter: block{32} would make a single element of value 32. Declared before bank,
	// the block is destroyed after the bank whose parameters point into it.
	std::vector<char> block = std::vector<char>(32);
	VolatilesBank bank{"volatiles"};
};

TEST_F(Volatiles, NewBankIsChangedOnlyWhenItHoldsParameters)
{
	EXPECT_FALSE(bank.changed());
	bank.add_parameter(integer("a", 1, block.data(), 0), false);
	EXPECT_TRUE(bank.changed());
}

TEST_F(Volatiles, ShadowHoldsParametersEndToEndWhateverTheirOffsets)
{
	// Four different bytes, so a shifted or shortened copy in the shadow does not compare equal.
	auto a = integer("a", 0x11223344, block.data(), 20);
	auto b = std::make_shared<Parameter<double, double>>("b", 1, 4, IORole::Volatile);
	b->place(block.data(), 0);
	b->set_scalar(2.5, 0, 1);
	bank.add_parameter(a, false);
	bank.add_parameter(b, false);
	bank.snapshot();
	// 4 bytes of a plus 8 of b. The shadow follows the order of adding: a, at block offset 20,
	// comes first and b, at offset 4, starts at shadow byte 4.
	ASSERT_EQ(bank.shadow_size(), 12u);
	EXPECT_EQ(std::memcmp(bank.shadow(), block.data() + 20, 4), 0);
	EXPECT_EQ(std::memcmp(bank.shadow() + 4, block.data() + 4, 8), 0);
	EXPECT_FALSE(bank.changed());
}

TEST_F(Volatiles, ChangedByteStaysChangedUntilNextSnapshot)
{
	auto a = integer("a", 7, block.data(), 0);
	auto b = integer("b", 9, block.data(), 4);
	bank.add_parameter(a, false);
	bank.add_parameter(b, false);
	bank.snapshot();

	b->set_scalar(9, 0, 1);
	EXPECT_FALSE(bank.changed()) << "same bytes written again";
	// Byte 5 is the second byte of b. Flipping the same bit twice restores the block, yet the
	// difference that changed() has seen in between is remembered.
	block[5] ^= 1;
	EXPECT_TRUE(bank.changed());
	block[5] ^= 1;
	EXPECT_TRUE(bank.changed()) << "stays changed until the snapshot";
	bank.snapshot();
	EXPECT_FALSE(bank.changed());
}

TEST_F(Volatiles, ParameterWithoutDataCountsAsChanged)
{
	bank.add_parameter(integer("a", 7, block.data(), 0), false);
	bank.add_parameter(std::make_shared<Parameter<int, int>>("unplaced", 1, 0, IORole::Volatile), false);
	// Set up before the snapshot, so that the message is caught whether snapshot() or changed()
	// writes it.
	CerrCapture err;
	bank.snapshot();
	// Even straight after a snapshot the answer is true, because the unplaced parameter has no
	// bytes to compare.
	EXPECT_TRUE(bank.changed());
	EXPECT_NE(err.text().find("trying to memcmp this = "), std::string::npos);
}

// The shadow is sized at the first snapshot; a parameter added afterwards
// is never compared beyond it and counts as changed until the next one.
TEST_F(Volatiles, ParameterAddedAfterSnapshotIsChangedAndThenShadowed)
{
	bank.add_parameter(integer("a", 7, block.data(), 0), false);
	bank.snapshot();
	bank.add_parameter(integer("late", 9, block.data(), 8), false);
	EXPECT_TRUE(bank.changed());
	bank.snapshot();
	// Two ints of 4 bytes; the unused block bytes 4 to 7 between them take no room in the shadow.
	EXPECT_EQ(bank.shadow_size(), 8u);
	EXPECT_FALSE(bank.changed());
}

} // namespace
