// Placement of parameters in blocks: offsets from the running cursor, fixed
// offsets, passes without a block, the placing bank's claim, and the host
// and model parameters that take no room.
#include <cstdint>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "host_parameter.h"
#include "model_parameter.h"
#include "parameter_test_support.h"
#include "throws_text.h"

namespace {

using UShort = Parameter<unsigned short, unsigned short>;

TEST(ParameterPlacement, ParametersWithoutOffsetFollowEachOtherAtTheCursor)
{
	TestBank bank("b");
	// With two bytes per element the parameters take 2, 6 and 4 bytes, which gives the offsets 0,
	// 2 and 8 and the end 12.
	auto a = bank.add(std::make_shared<UShort>("a", 1, 0, IORole::None));
	auto b = bank.add(std::make_shared<UShort>("b", 3, 0, IORole::None));
	auto c = bank.add(std::make_shared<UShort>("c", 2, 0, IORole::None));
	// The second pass must give the same layout: an offset derived from the cursor may neither
	// turn into a fixed one nor be added to again.
	for (int pass = 0; pass < 2; ++pass) {
		SCOPED_TRACE(pass);
		EXPECT_EQ(bank.place(), 12u);
		EXPECT_EQ(a->offset(), 0u);
		EXPECT_EQ(b->offset(), 2u);
		EXPECT_EQ(c->offset(), 8u);
		EXPECT_EQ(a->data(), bank.block());
		EXPECT_EQ(b->data(), bank.block() + 2);
		EXPECT_EQ(c->data(), bank.block() + 8);
	}
}

TEST(ParameterPlacement, FixedOffsetStaysWhereverTheCursorIs)
{
	Parameter<unsigned int, unsigned int> p("p", 4, 100, IORole::Output);
	char block[128];
	// Four elements of 4 bytes from offset 100 end at 116; the incoming cursor 8 plays no part.
	EXPECT_EQ(p.place(block, 8), 116u);
	EXPECT_EQ(p.offset(), 100u);
	EXPECT_EQ(p.data(), block + 100);
	// The cursor may move backwards: it enters as 120 and leaves as 116, the end of this
	// parameter.
	EXPECT_EQ(p.place(block, 120), 116u) << "before the cursor: the cursor follows the parameter";
	EXPECT_EQ(p.layout_at(120).offset, 100u);
}

// Where size_t is 32 bits a cursor near its end is reachable: rounding it
// up to an alignment, or adding the parameter's size, must not wrap to a
// small offset (the parameter would land on what lies at the block's start).
TEST(ParameterPlacement, ACursorAtTheEndOfTheAddressSpaceIsRefusedNotWrapped)
{
	using HalconCpp::HTuple;
	Parameter<HTuple, HTuple> tuple("t", 1, 0, IORole::None);
	Parameter<unsigned int, unsigned int> words("w", 4, 0, IORole::None);
	Parameter<char*, char*> text("o", 0, 1, 7);
	const std::string align = std::to_string(alignof(HTuple));
	// The highest offset that needs no rounding. Starting here passes the alignment step, so the
	// case reaches the check of the object's size.
	const size_t last_aligned = SIZE_MAX - (SIZE_MAX % alignof(HTuple));
	const auto unaligned = [&](size_t cursor) {
		return "Parameter::place(): parameter 't' at cursor " + std::to_string(cursor) +
		       " cannot be aligned to " + align + " bytes";
	};
	// The cases separate two ways to overflow: rounding the cursor up, and adding the size. For
	// the latter, the four numbers need 16 bytes where only 8 remain, and the text needs 8 (7
	// characters and its end) where 2 remain.
	const struct Case {
		const char* name;
		Parametric& p;
		size_t cursor;
		std::string text;
	} cases[] = {
		{"alignment rounding", tuple, SIZE_MAX - 1, unaligned(SIZE_MAX - 1)},
		{"alignment rounding, last byte", tuple, SIZE_MAX, unaligned(SIZE_MAX)},
		{"end of the elements", words, SIZE_MAX - 8,
		 "Parameter::place(): parameter 'w' of 4 elements of 4 bytes at offset " + std::to_string(SIZE_MAX - 8) +
			 " ends beyond the address space"},
		{"end of a text", text, SIZE_MAX - 2,
		 "Parameter::place(): parameter 'o' of 1 elements of 8 bytes at offset " + std::to_string(SIZE_MAX - 2) +
			 " ends beyond the address space"},
		{"end of an object", tuple, last_aligned,
		 "Parameter::place(): parameter 't' of 1 elements of " + std::to_string(sizeof(HTuple)) +
			 " bytes at offset " + std::to_string(last_aligned) + " ends beyond the address space"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_TRUE(throws_text<std::logic_error>([&] { c.p.layout_at(c.cursor); }, c.text));
		// Without a block no memory is touched, so such cursors can be tried; placing must fail
		// with the same text as the plain layout query.
		EXPECT_TRUE(throws_text<std::logic_error>([&] { c.p.place(nullptr, c.cursor); }, c.text));
	}
	// The limit itself is allowed: SIZE_MAX - 16 plus 16 bytes ends exactly at SIZE_MAX, just as
	// the text below does with its 8 bytes.
	EXPECT_EQ(words.layout_at(SIZE_MAX - 16).end(), SIZE_MAX) << "up to the last byte";
	EXPECT_EQ(text.layout_at(SIZE_MAX - 8).end(), SIZE_MAX) << "a text up to the last byte";
}

TEST(ParameterPlacement, PassWithoutBlockAssignsOffsetsButSetsNothingUp)
{
	TestBank bank("b");
	auto a = bank.add(std::make_shared<Parameter<int, double>>("a", 2, 0, IORole::None));
	auto s = bank.add(std::make_shared<Parameter<char*, char*>>("s", 0, 2, 15));
	// Two ints take 8 bytes, and two texts of 15 characters and an end take 2 * 16 = 32, which
	// makes 40.
	EXPECT_EQ(bank.place_all(nullptr), 40u);
	EXPECT_EQ(s->offset(), 8u);
	EXPECT_FALSE(a->is_setup());
	EXPECT_FALSE(s->is_setup());
	EXPECT_EQ(a->data(), nullptr);

	bank.place();
	EXPECT_TRUE(s->is_setup());
	EXPECT_EQ(s->data(), bank.block() + 8);
	bank.place_all(nullptr);
	EXPECT_FALSE(s->is_setup()) << "laid out again without a block";
}

TEST(ParameterPlacement, ParameterPlacedByOneBankIsLeftAloneByOthers)
{
	TestBank owner("A"), other("B");
	auto p = std::make_shared<UShort>("p", 2, 0, IORole::None);
	auto q = std::make_shared<UShort>("q", 1, 0, IORole::None);
	owner.add(p);
	owner.place();
	// The claim is what protects the parameter: without it, a pass of the other bank would move it
	// into its own block.
	p->placed_by(Parametric::BankRef(&owner));
	// The claimed parameter stands between two free ones, so the offset of "r" reveals whether it
	// was skipped: q ends at 2, and "r" must start there, not at 6.
	other.add(q);
	other.add(p);
	other.add(std::make_shared<UShort>("r", 1, 0, IORole::None));
	EXPECT_EQ(other.place(), 4u) << "the cursor does not pass the claimed parameter";
	EXPECT_EQ(p->data(), owner.block());
	EXPECT_EQ(other.params[2]->offset(), 2u);
	EXPECT_EQ(owner.place(), 4u) << "its own bank still moves it";
}

TEST(ParameterPlacement, BankLinksReadWithoutChangeAndTheLastClaimWins)
{
	TestBank a("A"), b("B");
	UShort p("p", 1, 0, IORole::None);
	// Passing none only asks for the link, passing a bank sets it and returns it. A new parameter
	// has neither link.
	EXPECT_FALSE(p.managed_by(boost::none));
	EXPECT_FALSE(p.placed_by(boost::none));
	EXPECT_EQ(*p.managed_by(Parametric::BankRef(&a)), &a);
	EXPECT_EQ(*p.managed_by(Parametric::BankRef(&b)), &b);
	EXPECT_EQ(*p.managed_by(boost::none), &b);
	EXPECT_FALSE(p.placed_by(boost::none)) << "the two links are separate";
}

TEST(ParameterPlacement, HostAndModelParametersTakeNoRoom)
{
	TestBank bank("b");
	auto before = bank.add(std::make_shared<UShort>("x", 1, 0, IORole::None));
	auto host = bank.add(std::make_shared<HostParameter<camera_long>>("h", 42));
	auto model = bank.add(std::make_shared<ModelParameter<double>>("m", 0, 4));
	bank.add(std::make_shared<HostParameter<HalconCpp::HImage>>("i", HalconCpp::HImage("byte", 20, 10)));
	auto after = bank.add(std::make_shared<UShort>("y", 1, 0, IORole::None));
	// Only the two short numbers count, 2 bytes each; the three parameters between them leave the
	// cursor where it was.
	EXPECT_EQ(bank.place(), 4u) << "an image held in host memory takes no room either";
	EXPECT_EQ(after->offset(), 2u);
	EXPECT_TRUE(host->is_setup());
	EXPECT_EQ(host->offset(), 0u);
	// The extent reports the size of the value although the parameter adds nothing to the layout,
	// so it must not be summed up to get the size of a block.
	EXPECT_EQ(host->extent().size, sizeof(camera_long));
	EXPECT_EQ(host->extent().size, 4u) << "the camera's long";
	EXPECT_TRUE(model->is_setup());
	EXPECT_EQ(model->data(), nullptr) << "a model parameter without values";
	// The count stays 1 even without a value, so it does not tell how many values a model
	// parameter holds.
	EXPECT_EQ(model->count(), 1u);
}

TEST(ParameterPlacement, ExtentIsOffsetAndByteLength)
{
	// Extents are known before placement when the offset is fixed: 3 * 2 = 6 bytes here, and 2 *
	// (15 + 1) = 32 for the texts.
	Parameter<unsigned short, double> p("p", 3, 20, IORole::None);
	EXPECT_EQ(p.extent().offset, 20u);
	EXPECT_EQ(p.extent().size, 6u);
	Parameter<char*, char*> s("s", 4, 2, 15);
	EXPECT_EQ(s.extent().offset, 4u);
	EXPECT_EQ(s.extent().size, 32u);
	EXPECT_FALSE(p.is_setup());
	EXPECT_EQ(p.data(), nullptr);
}

TEST(ParameterPlacement, ArraysBeyondThirtyTwoBitsAreRefused)
{
	// 0x20000000 elements of 8 bytes are exactly 2^32 bytes, one step too far; one element fewer
	// gives 2^32 - 8 and is accepted. Constructing a parameter needs no block, so the large count
	// costs no memory.
	EXPECT_THROW((Parameter<double, double>("p", 0x20000000u, 0, IORole::None)), std::invalid_argument);
	EXPECT_NO_THROW((Parameter<double, double>("p", 0x1fffffffu, 0, IORole::None)));
	Parameter<int, int> p("p", 1, 0, IORole::None);
	// The limit also holds when a clone replaces the count: 0x40000000 * 4 is 2^32 again. The
	// delete frees the clone should none of this throw.
	EXPECT_THROW(delete p.clone_with(boost::none, boost::none, 0x40000000u, boost::none, boost::none),
		     std::invalid_argument);
}

} // namespace
