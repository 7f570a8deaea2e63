// Conversion between stored and presented values: plain conversions, linear
// transforms and lookup tables, and the camera's double-to-integer rule.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "parameter.h"
#include "parameter_test_support.h"

namespace {

// One placed element: raw values in, presented values out and back.
template <class T, class U>
class Probe {
public:
	// Forwards its arguments to the Parameter constructor, so one probe type serves plain, scaled
	// and lookup parameters. Adding and placing happen here because an unplaced parameter refuses
	// get() and set().
	template <class... Args>
	explicit Probe(Args&&... args)
		: bank_("probe"), p_(std::make_shared<Parameter<T, U>>(std::forward<Args>(args)...))
	{
		bank_.add(p_);
		bank_.place();
	}
	// Writes raw and reads converted, so only the stored-to-presented direction is exercised.
	U present(T raw)
	{
		p_->set(&raw, 0, 1);
		return p_->get_scalar();
	}
	// The opposite path: the converting setter writes and the raw get() shows what was really
	// stored.
	T store(U value)
	{
		p_->set_scalar(value, 0, 1);
		T raw{};
		p_->get(&raw, 0, 1);
		return raw;
	}
	Parameter<T, U>& parameter() { return *p_; }

private:
	TestBank bank_;
	std::shared_ptr<Parameter<T, U>> p_;
};

template <class T, class U>
Probe<T, U> plain()
{
	return Probe<T, U>("p", 1, 0, IORole::None);
}

template <class T, class U>
Probe<T, U> scaled(LinearTransform t)
{
	return Probe<T, U>("p", t, 1, 0, IORole::None);
}

// Presenting applies InitialAddend before the division and FinalAddend last; storing undoes the
// steps in reverse. With (0.5, 1, 0, -10), raw 100 presents as 40, and 40 stores as (40 + 10) /
// 0.5 = 100.
LinearTransform transform(double multiplicand, double divisor, double initial, double final_addend)
{
	LinearTransform t;
	t.Multiplicand = multiplicand;
	t.Divisor = divisor;
	t.InitialAddend = initial;
	t.FinalAddend = final_addend;
	return t;
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The double-to-integer rule: truncation toward zero, saturation to the
// 32-bit range of the signedness, NaN 0, then the low bits.
struct DoubleCase {
	double value;
	// int64_t holds both 4294967295 and -2147483648, so one type fits every column.
	int64_t as_u8, as_i8, as_u16, as_i16, as_u32, as_i32;
};

// Saturation is to 32 bits even for narrower types, which then keep the low bits. 300.7 becomes
// 300, and 300 - 256 = 44 in a byte. 5e9 saturates to 2147483647 for signed types, whose low 8 or
// 16 bits are all ones, hence -1. -5e9 saturates to -2147483648, whose low bits are all zero,
// hence 0.
const DoubleCase double_cases[] = {
	{300.7, 44, 44, 300, 300, 300, 300},
	{-3.9, 0, -3, 0, -3, 0, -3},
	{200.0, 200, -56, 200, 200, 200, 200},
	{5e9, 255, -1, 65535, -1, 4294967295, 2147483647},
	{-5e9, 0, 0, 0, 0, 0, -2147483648},
	{70000.0, 112, 112, 4464, 4464, 70000, 70000},
	{inf, 255, -1, 65535, -1, 4294967295, 2147483647},
	{-inf, 0, 0, 0, 0, 0, -2147483648},
	{nan, 0, 0, 0, 0, 0, 0},
	{-0.5, 0, 0, 0, 0, 0, 0},
};

} // namespace

TEST(ParameterConversion, DoubleToIntegerTruncatesSaturatesToThirtyTwoBitsThenKeepsLowBits)
{
	for (const DoubleCase& c : double_cases) {
		SCOPED_TRACE(c.value);
		// The extra parentheses keep the comma between the template arguments from splitting the
		// macro's arguments.
		EXPECT_EQ((plain<unsigned char, double>().store(c.value)), c.as_u8);
		EXPECT_EQ((plain<signed char, double>().store(c.value)), c.as_i8);
		EXPECT_EQ((plain<unsigned short, double>().store(c.value)), c.as_u16);
		EXPECT_EQ((plain<short, double>().store(c.value)), c.as_i16);
		EXPECT_EQ((plain<unsigned int, double>().store(c.value)), c.as_u32);
		EXPECT_EQ((plain<int, double>().store(c.value)), c.as_i32);
	}
}

TEST(ParameterConversion, PlainIntegersKeepTheirLowBitsAndWidenToDoubleExactly)
{
	EXPECT_EQ((plain<signed char, unsigned short>().present(-1)), 65535);
	EXPECT_EQ((plain<unsigned short, signed char>().present(300)), 44);
	// Without a transform, integers convert directly and wrap to -1; the same value through an
	// identity transform goes through double and saturates instead.
	EXPECT_EQ((plain<unsigned int, int>().present(4294967295u)), -1);
	EXPECT_EQ((plain<int, unsigned int>().store(4294967295u)), -1);
	EXPECT_EQ((plain<unsigned char, unsigned char>().store(200)), 200);
	EXPECT_EQ((plain<unsigned int, double>().present(4294967295u)), 4294967295.0);
	// Written as a subtraction because 2147483648 does not fit an int literal.
	EXPECT_EQ((plain<int, double>().present(-2147483647 - 1)), -2147483648.0);
	EXPECT_EQ((plain<double, double>().store(0.1)), 0.1);
}

TEST(ParameterConversion, LinearTransformScalesInDoubleAndStoresTruncated)
{
	auto identity = scaled<int, double>(LinearTransform());
	EXPECT_EQ(identity.present(-17), -17.0);
	EXPECT_EQ(identity.store(2.9), 2);
	EXPECT_EQ(identity.store(-2.9), -2);

	auto doubled = scaled<unsigned char, unsigned char>(transform(2, 1, 0, 0));
	EXPECT_EQ(doubled.present(200), 144) << "400 keeps its low byte";
	EXPECT_EQ(doubled.store(130), 65);

	auto celsius = scaled<short, double>(transform(0.1, 1, 0, -40));
	// The comparison is exact: 523 * 0.1 is rounded to a double before 40 is subtracted. A fused
	// operation would round only once and could change the last digits.
	EXPECT_EQ(celsius.present(523), 12.300000000000004) << "no fused multiply-add";
	// (12.3 + 40) / 0.1 falls just below 523 in double and is truncated, so storing a rounded
	// presented value can land one step lower.
	EXPECT_EQ(celsius.store(12.3), 522);
	EXPECT_EQ(celsius.store(12.35), 523);

	EXPECT_EQ((scaled<unsigned int, int>(LinearTransform()).present(4294967295u)), 2147483647)
		<< "the double saturates";

	auto thirds = scaled<unsigned short, unsigned short>(transform(1, 3, 0, 0));
	// 10 / 3 is cut to 3, and 3 * 3 gives 9, so a round trip through integers loses the remainder.
	EXPECT_EQ(thirds.present(10), 3);
	EXPECT_EQ(thirds.store(3), 9);

	auto offset = scaled<unsigned char, double>(transform(0.5, 1, 0, -10));
	EXPECT_EQ(offset.present(100), 40.0);
	EXPECT_EQ(offset.store(40.0), 100);

	auto shifted = scaled<unsigned char, double>(transform(1, 2, 6, 0));
	EXPECT_EQ(shifted.present(10), 8.0) << "InitialAddend before the division";
	EXPECT_EQ(shifted.store(8.0), 10);

	EXPECT_EQ((scaled<unsigned char, unsigned char>(transform(3, 1, 0, 0)).present(100)), 44);
	EXPECT_EQ((scaled<unsigned char, double>(LinearTransform()).store(-5.0)), 0);
	// 256 lies within the 32-bit range, so it is not clamped to 255; its low byte is 0.
	EXPECT_EQ((scaled<unsigned char, double>(LinearTransform()).store(256.0)), 0);
	EXPECT_EQ((scaled<signed char, double>(LinearTransform()).store(200.0)), -56);
}

TEST(ParameterConversion, ZeroDivisorOrMultiplicandSaturatesOrGivesZero)
{
	// Division by zero follows floating-point rules: 5 / 0 is infinity and saturates, while 0 / 0
	// is NaN and becomes 0. Storing multiplies by the divisor, so it gives 0.
	auto no_divisor = scaled<int, int>(transform(1, 0, 0, 0));
	EXPECT_EQ(no_divisor.present(5), 2147483647);
	EXPECT_EQ(no_divisor.present(-5), -2147483647 - 1);
	EXPECT_EQ(no_divisor.present(0), 0) << "0 / 0 is NaN";
	EXPECT_EQ(no_divisor.store(7), 0) << "7 * 0";

	// Here storing is the direction that divides by zero: infinity saturates to 4294967295, whose
	// low 16 bits are 65535.
	auto no_multiplicand = scaled<unsigned short, double>(transform(0, 1, 0, 0));
	EXPECT_EQ(no_multiplicand.present(9), 0.0);
	EXPECT_EQ(no_multiplicand.store(1.0), 65535) << "1 / 0 saturates, then the low bits";
	EXPECT_EQ(no_multiplicand.store(0.0), 0);
}

TEST(ParameterConversion, LookupTablePresentsTextsAndStoresTheirKeys)
{
	Probe<unsigned char, std::string> onoff("p", LookupTable<unsigned char>{{0, "off"}, {1, "on"}}, 1, 0,
						IORole::None);
	EXPECT_EQ(onoff.present(1), "on");
	EXPECT_EQ(onoff.present(2), "") << "a value without entry";
	EXPECT_EQ(onoff.store("on"), 1);
	// A text that is not in the table stores 0, which in this table is also the key of "off".
	EXPECT_EQ(onoff.store("ON"), 0) << "texts match exactly";
	EXPECT_EQ(onoff.store(""), 0);

	Probe<short, std::string> shared("p", LookupTable<short>{{-4, "x"}, {1, "x"}, {3, "x"}, {2, "y"}}, 1, 0,
					 IORole::None);
	// Keys -4, 1 and 3 share the text, and 3 is chosen whatever their order in the table.
	EXPECT_EQ(shared.store("x"), 3) << "of several keys the largest";

	Probe<unsigned int, std::string> empty("p", LookupTable<unsigned int>{}, 1, 0, IORole::None);
	EXPECT_EQ(empty.present(7), "");
	// Digits are not parsed as a number: without an entry, "7" stores 0.
	EXPECT_EQ(empty.store("7"), 0u);
}

TEST(ParameterConversion, CopiesConvertWithTheirOwnTablesAfterTheSourceIsGone)
{
	TestBank bank("b");
	// Declared outside the inner scope, so the source and its table are destroyed before the copy
	// is used.
	Parametric* copy = nullptr;
	{
		auto source = std::make_shared<Parameter<int, std::string>>(
			"p", LookupTable<int>{{5, "five"}, {6, "six"}}, 1, 0, IORole::Input);
		copy = source->clone();
	}
	// The shared_ptr takes over the clone. The plain pointer used below stays valid only as long
	// as the bank holds the parameter.
	bank.add(std::shared_ptr<Parametric>(copy));
	bank.place();
	// The cast to a reference throws if the clone is not of the source's type.
	auto& p = dynamic_cast<Parameter<int, std::string>&>(*copy);
	p.set_scalar("six", 0, 1);
	EXPECT_EQ(p.get_scalar(), "six");
	int raw = 0;
	p.get(&raw, 0, 1);
	EXPECT_EQ(raw, 6);
}
