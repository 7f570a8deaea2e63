// One value at a time: presented values in and out, the HALCON form of the
// first value, tuple elements, dictionary entries and tuple forms of number
// and text parameters.
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cardinality.h"
#include "host_parameter.h"
#include "model_parameter.h"
#include "parameter_test_support.h"
#include "throws_text.h"

using namespace HalconCpp;

namespace {

// Moves single values through block, host and model parameters and checks what arrives on each
// side. Block parameters need a TestBank first, because placed() adds the new parameter and runs a
// placement pass over all of the bank's parameters before a value can be set. raw_at reads a
// stored element through get, without the presented conversion, so a test can compare it with what
// get_scalar answers. Host parameters hold their value themselves and model parameters hold a
// list, so those tests need no bank.
template <class T, class P>
T raw_at(const P& p, size_t i)
{
	// Zeroed first, so a get that writes nothing yields 0 and not an indeterminate value.
	T v{};
	p.get(&v, i, 1);
	return v;
}

TEST(ParameterScalar, SetScalarConvertsIntoTheElementAndGetScalarBack)
{
	TestBank bank("b");
	LinearTransform half;
	// Presented is stored times 0.5, so setting 2.5 stores 5 and reading 5 gives 2.5 again.
	half.Multiplicand = 0.5;
	auto p = bank.placed<Parameter<unsigned char, double>>("p", half, 2, 0, IORole::None);
	p->set_scalar(2.5, 0, 1);
	EXPECT_EQ((raw_at<unsigned char>(*p, 0)), 5);
	EXPECT_EQ(p->get_scalar(), 2.5);
	// Start 1 with count 3 would run past the two elements, yet one value is written: 1.0 / 0.5 =
	// 2.
	p->set_scalar(1.0, 1, 3);
	EXPECT_EQ((raw_at<unsigned char>(*p, 1)), 2) << "one value, whatever the count";
	// 9.0 would have stored 18, so a remaining 2 shows that the element was left alone.
	p->set_scalar(9.0, 1, 0);
	EXPECT_EQ((raw_at<unsigned char>(*p, 1)), 2) << "count 0 writes nothing";

	Parameter<int, int> unplaced("u", 1, 0, IORole::None);
	EXPECT_TRUE(throws_text<std::logic_error>([&] { unplaced.set_scalar(1, 0, 1); },
						   "Parameter::set(): Parameter not setup yet!"));
	EXPECT_TRUE(throws_text<std::logic_error>([&] { unplaced.get_scalar(); },
						   "Parameter::get(): Parameter not setup yet!"));
	// This one is placed but has no elements, so even start 0 is refused; the bounds check is
	// separate from the setup check above.
	auto empty = bank.placed<Parameter<int, int>>("e", 0, 0, IORole::None);
	EXPECT_TRUE(throws_text<std::logic_error>([&] { empty->set_scalar(1, 0, 1); },
						   "Parameter::set(): start index out of bounds! (0 >= 0)"));
}

TEST(ParameterScalar, TupleElementsGoToTheFirstElementWithTheirLowBits)
{
	TestBank bank("b");
	auto s = bank.placed<Parameter<short, short>>("s", 4, 0, IORole::None);
	HTuple t;
	t.Append(HTuple(1)).Append(HTuple(2)).Append(HTuple(3)).Append(HTuple(70000)).Append(HTuple(5));
	// 70000 does not fit a short; its low 16 bits are 70000 - 65536 = 4464. The tuple index picks
	// the source only, so element 3 keeps the 0 of the zeroed block.
	s->from_element(t[3]);
	EXPECT_EQ((raw_at<short>(*s, 0)), 4464) << "element 3 lands in element 0";
	EXPECT_EQ((raw_at<short>(*s, 3)), 0);

	auto u = bank.placed<Parameter<unsigned int, unsigned int>>("u", 1, 0, IORole::None);
	u->from_element(HTuple(-1)[0]);
	EXPECT_EQ((raw_at<unsigned int>(*u, 0)), 4294967295u);

	auto d = bank.placed<Parameter<int, double>>("d", 1, 0, IORole::None);
	// The fraction is cut off, not rounded: 7.9 is stored as 7.
	d->from_element(HTuple(7.9)[0]);
	EXPECT_EQ((raw_at<int>(*d, 0)), 7);

	auto l = bank.placed<Parameter<unsigned short, std::string>>("l", LookupTable<unsigned short>{{2, "two"}}, 1, 0,
								IORole::None);
	// The lookup runs backwards here, from the text "two" to its key 2.
	l->from_element(HTuple("two")[0]);
	EXPECT_EQ((raw_at<unsigned short>(*l, 0)), 2);
	EXPECT_THROW(l->from_element(HTuple(2)[0]), HException) << "a number is no text";
}

TEST(ParameterScalar, HalconValueIsTheFirstPresentedValueAndIntegersTravelAsThirtyTwoBits)
{
	TestBank bank("b");
	auto u = bank.placed<Parameter<unsigned int, unsigned int>>("u", 2, 0, IORole::None);
	// 0x80000000 is one more than the largest signed 32-bit integer. halcon_value keeps it
	// unsigned, while the tuple forms carry the same 32 bits as -2147483648.
	unsigned int big[] = {0x80000000u, 1};
	u->set(big, 0, 2);
	EXPECT_EQ(u->halcon_value(), 0x80000000u);
	HTuple t;
	u->append_to(t);
	ASSERT_EQ(t.Length(), 1) << "the first value only";
	EXPECT_EQ(t[0].L(), -2147483648LL);
	EXPECT_EQ(u->to_container(), HTuple(-2147483648LL).Append(HTuple(1)));

	auto l = bank.placed<Parameter<int, std::string>>("l", LookupTable<int>{{1, "on"}}, 1, 0, IORole::None);
	int one = 1, two = 2;
	l->set(&one, 0, 1);
	EXPECT_EQ(l->halcon_value(), HString("on"));
	l->set(&two, 0, 1);
	EXPECT_EQ(l->halcon_value(), HString("")) << "no entry: the empty text";
	HTuple strings;
	l->append_to(strings);
	EXPECT_EQ(strings[0].Type(), eElemString);
}

TEST(ParameterScalar, DictionaryEntryHoldsTheFirstValue)
{
	TestBank bank("b");
	auto p = bank.placed<Parameter<int, int>>("n", 3, 0, IORole::None);
	int raw[] = {7, 8, 9};
	p->set(raw, 0, 3);
	HDict dict;
	p->to_dict(dict);
	EXPECT_EQ(dict.GetDictTuple("n"), HTuple(7));
	// The entry now holds two values, but from_dict takes the first alone, so element 1 keeps its
	// 8.
	dict.SetDictTuple("n", HTuple(1).Append(HTuple(2)));
	p->from_dict(dict);
	p->get(raw, 0, 3);
	EXPECT_EQ(raw[0], 1);
	EXPECT_EQ(raw[1], 8);

	auto u = bank.placed<Parameter<unsigned int, unsigned int>>("u", 1, 0, IORole::None);
	u->set_scalar(4294967295u, 0, 1);
	u->to_dict(dict);
	EXPECT_EQ(dict.GetDictTuple("u"), HTuple(-1));
	// Reset to 0 so that the final value can only come from the entry, whose -1 turns back into
	// 4294967295.
	u->set_scalar(0, 0, 1);
	u->from_dict(dict);
	EXPECT_EQ(u->get_scalar(), 4294967295u);

	auto l = bank.placed<Parameter<unsigned short, std::string>>("l", LookupTable<unsigned short>{{2, "two"}}, 1, 0,
								IORole::None);
	dict.SetDictTuple("l", HTuple("two"));
	l->from_dict(dict);
	EXPECT_EQ((raw_at<unsigned short>(*l, 0)), 2);
	// A text without an entry in the table is stored as 0 and does not keep the former 2. As 0 has
	// no entry either, writing it back gives the empty text.
	dict.SetDictTuple("l", HTuple("three"));
	l->from_dict(dict);
	EXPECT_EQ((raw_at<unsigned short>(*l, 0)), 0);
	l->to_dict(dict);
	EXPECT_EQ(dict.GetDictTuple("l"), HTuple(""));

	auto d = bank.placed<Parameter<unsigned char, double>>("d", 1, 0, IORole::None);
	d->set_scalar(3.0, 0, 1);
	d->to_dict(dict);
	EXPECT_EQ(dict.GetDictTuple("d")[0].Type(), eElemDouble);

	// The failed read leaves element 0 at the 1 taken from the dictionary earlier, which also
	// survived the placement passes run for u, l and d.
	EXPECT_THROW(p->from_dict(HDict()), HException) << "a missing key";
	p->get(raw, 0, 1);
	EXPECT_EQ(raw[0], 1);
}

TEST(ParameterScalar, HostSetScalarChangesTheSharedValueAndSetReplacesIt)
{
	HostParameter<camera_long> h("h", 1);
	// A second holder of the value object, used to tell a change in place (set_scalar) from a
	// replacement (set).
	std::shared_ptr<camera_long> shared = h.value();
	h.set_scalar(2, 0, 1);
	EXPECT_EQ(*shared, 2) << "every holder sees set_scalar";
	camera_long three = 3;
	h.set(&three, 17, 0);
	EXPECT_EQ(h.get_scalar(), 3) << "start and count play no part";
	EXPECT_EQ(*shared, 2) << "set installs a new value";
	camera_long out = 0;
	// get reports one value although the count asked for is 0.
	EXPECT_EQ(h.get(&out, 5, 0), 1u);
	EXPECT_EQ(out, 3);
	// 0x100000005 is 2^32 + 5, so its low 32 bits are 5.
	h.from_element(HTuple(0x100000005LL)[0]);
	EXPECT_EQ(h.get_scalar(), 5) << "the camera's 32-bit long";
	EXPECT_THROW(h.set_value(nullptr), std::invalid_argument);
}

TEST(ParameterScalar, ModelSetScalarResizesWithinItsBounds)
{
	ModelParameter<camera_long> m("m", 1, 5);
	camera_long values[] = {4, 5, 6};
	m.set(values, 0, 3);
	// The list is resized to start + count, here 0 + 1, which drops 5 and 6 along with the old
	// first value.
	m.set_scalar(9, 0, 1);
	EXPECT_EQ(m.values(), (std::vector<camera_long>{9}));
	// The new size is 2 + 1 = 3; the gap at position 1 is filled with 0.
	m.set_scalar(7, 2, 1);
	EXPECT_EQ(m.values(), (std::vector<camera_long>{9, 0, 7}));
	EXPECT_EQ(m.get_scalar(), 9);

	ModelParameter<camera_long> two("m", 2, 5);
	two.set(values, 0, 3);
	// The resulting size 1 is below the lower bound of 2, so the call is refused and the three
	// values stay.
	EXPECT_TRUE(throws_text<Cardinality>([&] { two.set_scalar(1, 0, 1); },
					      "Cardinality Error! expected >= 2 && <= 5but got 1"));
	EXPECT_EQ(two.values().size(), 3u);

	// A lower bound of 0 lets the list be empty, and then reading a first value throws;
	// from_element below grows it to one value.
	ModelParameter<double> none("n", 0, 2);
	EXPECT_THROW(none.get_scalar(), std::out_of_range);
	EXPECT_THROW(none.halcon_value(), std::out_of_range);
	HTuple t;
	EXPECT_THROW(none.append_to(t), std::out_of_range);
	none.from_element(HTuple(2.5)[0]);
	EXPECT_EQ(none.values(), (std::vector<double>{2.5}));
}

TEST(ParameterScalar, ModelRawAccessUsesTheListPositions)
{
	ModelParameter<camera_long> m("m", 1, 5);
	camera_long values[] = {4, 5};
	m.set(values, 0, 2);
	// The -1 marks the slot that must stay untouched: the two existing values are copied before
	// the third position throws.
	camera_long out[3] = {0, 0, -1};
	EXPECT_THROW(m.get(out, 0, 3), std::out_of_range);
	EXPECT_EQ(out[0], 4);
	EXPECT_EQ(out[1], 5);
	EXPECT_EQ(out[2], -1);
	EXPECT_EQ(m.get(out, 0, 0), 0u);

	// values has only two elements, so the count must be refused before the source is read.
	EXPECT_TRUE(throws_text<Cardinality>([&] { m.set(values, 0, 6); },
					      "Cardinality Error! expected >= 1 && <= 5but got 6"));
	EXPECT_EQ(m.values().size(), 2u) << "a refused count keeps the values";
	// Unlike set_scalar, set refuses this start other than 0, although the count 1 lies within the
	// bounds.
	EXPECT_THROW(m.set(values, 1, 1), std::logic_error);

	ModelParameter<camera_long> optional("o", 0, 5);
	optional.set(values, 0, 2);
	// With a lower bound of 0, a count of 0 is accepted and clears the list.
	optional.set(values, 0, 0);
	EXPECT_TRUE(optional.values().empty());
}

} // namespace
