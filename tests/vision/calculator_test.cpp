/*
 * Runs the calculator over a table of texts, each with its integer result or its exact error
 * message, then checks what single rows cannot show: use after an error, copying, and very deep
 * nesting. Each row gets a new Calculator with the same two symbols, so no row depends on another.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "calculator.h"

namespace {

struct CalcCase {
	// A std::string, because one row holds a zero byte in front of the digit, where a C string
	// would end.
	std::string text;
	bool ok;
	int value;		// when ok
	const char* error;	// when not ok
};

// With the symbol N = 4 (and BIG = INT_MIN).
const CalcCase cases[] = {
	{"2+3*4", true, 14, nullptr},
	{"(2+3)*4", true, 20, nullptr},
	{"10-4-3", true, 3, nullptr},
	{"100/10/5", true, 2, nullptr},
	{"7/2", true, 3, nullptr},
	{"-7/2", true, -3, nullptr},
	{"2*-3", true, -6, nullptr},
	{"--5", true, 5, nullptr},
	{" \t12 \n", true, 12, nullptr},
	{"N*2", true, 8, nullptr},
	{"N2", false, 0, "no value for N2 found"},
	{"M", false, 0, "no value for M found"},
	{"n", false, 0, "no value for n found"},
	// The rest of the text after a complete expression is not examined.
	{"3 4", true, 3, nullptr},
	{"2)", true, 2, nullptr},
	{"0x10", true, 0, nullptr},
	{"4N", true, 4, nullptr},
	// Saturating literal: the stream fails and the token stream ends.
	{"99999999999", true, INT_MAX, nullptr},
	{"99999999999+1", true, INT_MAX, nullptr},
	// Two's-complement wrap.
	{"2147483647+1", true, INT_MIN, nullptr},
	{"0-2147483647-2", true, INT_MAX, nullptr},
	{"65536*65536", true, 0, nullptr},
	{"-BIG", true, INT_MIN, nullptr},
	{"BIG/-1", true, INT_MIN, nullptr},
	{"BIG/2", true, INT_MIN / 2, nullptr},
	{"", false, 0, "Empty Calculation!"},
	{"   ", false, 0, "Empty Calculation!"},
	{std::string("\0" "5", 2), false, 0, "Empty Calculation!"},
	{"+5", false, 0, "primary expected"},
	{"2*", false, 0, "primary expected"},
	{"()", false, 0, "primary expected"},
	{"1/0", false, 0, "divide by 0"},
	{"4/(2-2)", false, 0, "divide by 0"},
	{"(1+2", false, 0, "')' expected"},
	{"1 _", false, 0, "bad token '_'"},
	{"_", false, 0, "bad token '_'"},
	{"1+_", false, 0, "bad token '_'"},
	{"N_1", false, 0, "bad token '_'"},
	{"2^3", false, 0, "bad token '^'"},
	{"a.b", false, 0, "no value for a found"},
	{"N.b", false, 0, "bad token '.'"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CalcCase; a failing row is then shown by its text.
void PrintTo(const CalcCase& c, std::ostream* os)
{
	*os << '"' << c.text << '"';
}

class CalculatorCases : public ::testing::TestWithParam<CalcCase> {};

} // namespace

TEST_P(CalculatorCases, Evaluates)
{
	Calculator calc;
	calc.symbols["N"] = 4;
	// Gives the rows INT_MIN directly, since a literal stops at INT_MAX. Negated, it wraps to
	// itself, as the rows -BIG and BIG/-1 expect.
	calc.symbols["BIG"] = INT_MIN;
	const CalcCase& c = GetParam();
	if (c.ok) {
		EXPECT_EQ(calc.calculate(c.text), c.value);
	} else {
		try {
			calc.calculate(c.text);
			ADD_FAILURE() << "no error";
		} catch (const Calculator::CalculationError& e) {
			// Compares the characters, not the pointers. An exception of another type is not
			// caught here and fails the test.
			EXPECT_STREQ(e.what(), c.error);
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Calculator, CalculatorCases, ::testing::ValuesIn(cases));

TEST(Calculator, FailsOnTheFirstBadTokenAndStaysUsable)
{
	static_assert(std::is_base_of<std::runtime_error, Calculator::CalculationError>::value,
		      "callers catch it as a runtime error");
	Calculator calc;
	// Both failing texts stop in the middle of an expression; nothing left over from them may
	// reach the next calculation.
	EXPECT_THROW(calc.calculate("1+_"), Calculator::CalculationError);
	EXPECT_EQ(calc.calculate("6/3"), 2);
	EXPECT_THROW(calc.calculate("(("), Calculator::CalculationError);
	EXPECT_EQ(calc.calculate("1"), 1);
}

TEST(Calculator, CopyTakesTheSymbolsOnly)
{
	Calculator a;
	a.symbols["W"] = 640;
	EXPECT_EQ(a.calculate("W*2"), 1280);
	Calculator b(a);
	// Changed after the copy was made, so b must still answer with 640.
	a.symbols["W"] = 1;
	EXPECT_EQ(b.calculate("W"), 640);
	Calculator c;
	c = b;
	EXPECT_EQ(c.calculate("W+1"), 641);
}

TEST(Calculator, RefusesNestingThatWouldExhaustTheStack)
{
	Calculator calc;
	std::string deep(100000, '(');
	// This text lacks its closing parentheses and is an error at any depth; the point is that an
	// exception arrives before the stack runs out.
	EXPECT_THROW(calc.calculate(deep + "1"), Calculator::CalculationError);
	// The minus signs do form a valid expression, so here the depth alone is the reason for the
	// refusal.
	EXPECT_THROW(calc.calculate(std::string(100000, '-') + "1"), Calculator::CalculationError);
	// Moderate nesting stays fine.
	EXPECT_EQ(calc.calculate(std::string(50, '(') + "7" + std::string(50, ')')), 7);
	// An even number of signs cancels out, which leaves 7.
	EXPECT_EQ(calc.calculate(std::string(50, '-') + "7"), 7);
}
