// Transformed ports: every stored and presented pair, their copies, and the
// parameters they make through a transform or a lookup table.
#include <cmath>
#include <memory>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "parameter_test_support.h"
#include "throws_text.h"
#include "transformed_io_port.h"
#include "value_probe.h"

namespace {

// Carries two types as one, since a typed test receives a single TypeParam.
template <class T, class U>
struct Pair {
	using Stored = T;
	using Presented = U;
};

// All 48 pairs: the list macro writes ", Pair<T, U>" after a leading void.
template <class First, class... P>
struct PairTypes {
	using type = ::testing::Types<P...>;
};
#define PAIR_LIST(T, U) , Pair<T, U>
using AllPairs = PairTypes<void VISION_PORT_PAIRS(PAIR_LIST)>::type;
#undef PAIR_LIST

template <class P>
class TransformedPortPairs : public ::testing::Test {
};
TYPED_TEST_SUITE(TransformedPortPairs, AllPairs);

TYPED_TEST(TransformedPortPairs, BuildCloneAndMakeAParameterOfThePair)
{
	using T = typename TypeParam::Stored;
	using U = typename TypeParam::Presented;
	// A text port cannot make a parameter without a lookup table, and a numeric one takes a
	// transform instead. The branch has to be if constexpr: the one not taken is discarded for
	// that pair and need not compile.
	TypedAccess<T, U> access;
	if constexpr (std::is_same<U, std::string>::value)
		access.lookup_ = LookupTable<T>{{T(1), "one"}};
	else
		access.transform_ = LinearTransform{};
	MemoryMappedTransformedIOPort<T, U> port("p", IORole::Input, 0, 8, 3, access);
	EXPECT_EQ(port.byte_size(), 3 * sizeof(T));
	EXPECT_EQ(port.count(), 3u);
	auto clone = port.clone();
	// clone() answers a base pointer, so the cast is what shows that both types of the pair
	// survived.
	ASSERT_TRUE((dynamic_cast<MemoryMappedTransformedIOPort<T, U>*>(clone.get())));
	auto p = dynamic_cast<IOPort&>(*clone).make_parameter();
	auto* typed = dynamic_cast<Parameter<T, U>*>(p.get());
	ASSERT_TRUE(typed);
	EXPECT_EQ(typed->offset(), 8u);
	EXPECT_EQ(typed->count(), 3u);
	EXPECT_EQ(typed->role(), IORole::Input);
}

// Makes a fresh parameter from the port, so the port's transform and table must be set before this
// is called.
template <class T, class U>
ValueProbe<T, U> probe(const IOPort& port)
{
	return ValueProbe<T, U>(port.make_parameter());
}

template <class T, class U>
TypedAccess<T, U> with_transform(LinearTransform t)
{
	TypedAccess<T, U> a;
	a.transform_ = t;
	return a;
}

TEST(TransformedIOPort, PlainPartAsBuilt)
{
	// Empty access: neither transform nor table. The size follows the stored type, 3 x 4 bytes,
	// not the presented double.
	MemoryMappedTransformedIOPort<int, double> port("p", IORole::Volatile, 0, 0, 3, {});
	EXPECT_EQ(port.byte_size(), 12u);
	EXPECT_EQ(port.count(), 3u);
	EXPECT_EQ(port.block_id(), -1);
	EXPECT_FALSE(port.default_value());
	EXPECT_FALSE(port.variable());
	// A Volatile port counts as one of the inputs.
	EXPECT_EQ(port.origin(), IOOrigin::Inputs);
}

TEST(TransformedIOPort, ParametersConvertThroughTheTransform)
{
	// Presenting multiplies by the first number, divides by the second and adds the offset: 5 * 2
	// / 1 + 10 = 20.
	MemoryMappedTransformedIOPort<unsigned char, double> scaled(
		"s", IORole::Input, 0, 0, 1, with_transform<unsigned char, double>(LinearTransform{2, 1, 0, 10}));
	EXPECT_EQ((probe<unsigned char, double>(scaled).present(5)), 20.0);

	MemoryMappedTransformedIOPort<int, unsigned char> plain("p", IORole::Input, 0, 0, 1, {});
	// The table would turn 300 into 7. The result is 44 because 300 is cut to eight bits, 300 -
	// 256.
	plain.lookup_ = LookupTable<int, unsigned char>{{300, 7}};
	EXPECT_EQ((probe<int, unsigned char>(plain).present(300)), 44) << "plain conversion; the table is not read";
}

// A Divisor or Multiplicand of 0 is accepted: the results saturate or give
// 0 (NaN), never an undefined conversion.
struct ZeroCase {
	LinearTransform t;
	short raw;
	short presented;
	short stored_from_presented_1;
};

TEST(TransformedIOPort, ZeroDivisorOrMultiplicandSaturates)
{
	// Each row goes both ways. Storing swaps multiplicand and divisor, so the first three rows
	// store 1 as 1 * 0 / 1 = 0. An infinite result is clamped to 32 bits first and then cut to 16:
	// INT32_MAX ends in 0xffff, which is -1 as a short, and INT32_MIN ends in 0.
	const ZeroCase cases[] = {
		{LinearTransform{1, 0, 0, 0}, 5, -1, 0},	// +inf: INT32_MAX, low 16 bits
		{LinearTransform{1, 0, 0, 0}, -5, 0, 0},	// -inf: INT32_MIN, low 16 bits 0
		{LinearTransform{1, 0, 0, 0}, 0, 0, 0},	// 0/0: NaN
		{LinearTransform{0, 1, 0, 0}, 9, 0, -1},	// host 1 to raw: 1/0 = +inf
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.raw);
		MemoryMappedTransformedIOPort<short, short> port("z", IORole::Input, 0, 0, 1,
								 with_transform<short, short>(c.t));
		auto values = probe<short, short>(port);
		EXPECT_EQ(values.present(c.raw), c.presented);
		EXPECT_EQ(values.store(1), c.stored_from_presented_1);
	}
	// A double can hold the results themselves, so nothing saturates when presenting: 3 / 0 stays
	// infinite and 0 / 0 stays NaN.
	MemoryMappedTransformedIOPort<unsigned short, double> to_double(
		"d", IORole::Input, 0, 0, 1, with_transform<unsigned short, double>(LinearTransform{1, 0, 0, 0}));
	auto values = probe<unsigned short, double>(to_double);
	EXPECT_TRUE(std::isinf(values.present(3)));
	EXPECT_TRUE(std::isnan(values.present(0)));
	EXPECT_EQ(values.store(-1.0), 0u) << "-inf into an unsigned type";
}

TEST(TransformedIOPort, TextPortsUseTheTableOnly)
{
	MemoryMappedTransformedIOPort<unsigned short, std::string> port("t", IORole::Input, 0, 0, 1, {});
	// Would make 100 out of 1 if it were applied; the text shown for 1 proves that it is not.
	port.transform_ = LinearTransform{100, 1, 0, 0};
	// Two numbers share "on", so storing it has to choose, and 7 wins over 1. A number without
	// entry is presented as empty text, and a text without entry is stored as 0, the same value as
	// "off" here.
	port.lookup_ = LookupTable<unsigned short>{{1, "on"}, {0, "off"}, {7, "on"}};
	auto values = probe<unsigned short, std::string>(port);
	EXPECT_EQ(values.present(1), "on");
	EXPECT_EQ(values.present(2), "");
	EXPECT_EQ(values.store("on"), 7u) << "the largest value of a text";
	EXPECT_EQ(values.store("none"), 0u);

	// A text port without a table can be built and cloned; the error comes when a parameter is
	// made from it.
	MemoryMappedTransformedIOPort<short, std::string> bare("b", IORole::Input, 0, 0, 1, {});
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { bare.make_parameter(); },
						    "Native type string without lookup table!"));
	EXPECT_NO_THROW(bare.clone());
}

TEST(TransformedIOPort, CloneOwnsItsTableAndKeepsTheOrigin)
{
	// Held by pointer so that it can be destroyed before its clone is used.
	auto port = std::make_unique<MemoryMappedTransformedIOPort<signed char, std::string>>(
		"t", IORole::Input, 0, 0, 1, TypedAccess<signed char, std::string>{});
	port->lookup_ = LookupTable<signed char>{{-1, "minus one"}};
	auto clone = port->clone(std::string("u"), IORole::Output);
	// From here on a clone that merely referred to the original's table would read freed memory.
	port.reset();
	auto& copy = dynamic_cast<MemoryMappedTransformedIOPort<signed char, std::string>&>(*clone);
	// The new role is Output, yet the origin stays with the inputs: clone() does not derive it
	// from the role.
	EXPECT_EQ(copy.origin(), IOOrigin::Inputs);
	EXPECT_EQ(copy.name(), "u");
	EXPECT_EQ((probe<signed char, std::string>(copy).present(-1)), "minus one");

	// In contrast to clone(), this sets the origin to match the role and drops the presented type,
	// leaving a plain port of the stored signed char.
	auto plain = copy.clone_for_role(boost::none, IORole::Output);
	EXPECT_EQ(plain->origin(), IOOrigin::Outputs);
	EXPECT_FALSE((dynamic_cast<MemoryMappedTransformedIOPort<signed char, std::string>*>(plain.get())));
	EXPECT_TRUE((dynamic_cast<MemoryMappedIOPort<signed char>*>(plain.get())));
}

TEST(TransformedIOPort, ParametersAreDistinctAndStayAtOffsetZero)
{
	// Takes bytes 0 to 3. Placed in sequence, the second parameter would start at 4; it stays at 0
	// and so shares the block's first bytes with this one.
	MemoryMappedTransformedIOPort<unsigned int, double> first("a", IORole::Input, 0, 0, 1, {});
	MemoryMappedTransformedIOPort<unsigned short, int> second("b", IORole::Input, 0, 0, 2, {});
	auto p = second.make_parameter();
	auto q = second.make_parameter();
	// Two calls give two objects with the same name and size, so placing one leaves the other
	// alone.
	EXPECT_NE(p, q);
	EXPECT_EQ(p->name(), q->name());
	EXPECT_EQ(p->extent().size, q->extent().size);
	TestBank bank("b");
	bank.add(first.make_parameter());
	bank.add(p);
	bank.place();
	EXPECT_EQ(p->offset(), 0u) << "a port at byte offset 0 keeps it behind other parameters";
	EXPECT_EQ(p->data(), bank.block());
}

} // namespace
