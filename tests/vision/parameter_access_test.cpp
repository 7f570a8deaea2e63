// Raw element access of block parameters over every stored type: windows,
// range checks and their messages, and the state after a refused call.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parameter_test_support.h"
#include "stored_types_list.h"
#include "throws_text.h"

namespace {

// Typed fixture: googletest builds a new object for each test of each stored type, so every test
// starts with an empty bank. The bank is a member so that the memory of a placed parameter lasts
// until the test ends.
template <class T>
class ParameterAccess : public ::testing::Test {
protected:
	// A placed parameter of n elements holding samples 0 .. n-1.
	std::shared_ptr<Parameter<T, T>> placed(unsigned n)
	{
		auto p = std::make_shared<Parameter<T, T>>("p", n, 0, IORole::None);
		bank.add(p);
		bank.place();
		// Samples go in through set(), one element at a time, because a window may only be written
		// after placement. With n = 0 the loop is skipped and the parameter is placed but holds no
		// element.
		for (unsigned i = 0; i < n; ++i) {
			T v = Sample<T>::value(int(i));
			p->set(&v, i, 1);
		}
		return p;
	}
	// Reads back through the raw get(), which throws for an index at or past the element count, so
	// i must be a valid index.
	T element(Parameter<T, T>& p, size_t i)
	{
		T v{};
		p.get(&v, i, 1);
		return v;
	}

	TestBank bank{"bank", 4096};
};

TYPED_TEST_SUITE(ParameterAccess, StoredTypes);

TYPED_TEST(ParameterAccess, GetCopiesTheWindowToTheStartOfTheBuffer)
{
	using T = TypeParam;
	auto p = this->placed(4);
	// Prefilled with sample 9, so a get() that copies nothing cannot pass for samples 1 and 2.
	std::vector<T> out(2, Sample<T>::value(9));
	// The result counts bytes, not elements.
	EXPECT_EQ(p->get(out.data(), 1, 2), 2 * sizeof(T));
	EXPECT_TRUE(Sample<T>::same(out[0], Sample<T>::value(1)));
	EXPECT_TRUE(Sample<T>::same(out[1], Sample<T>::value(2)));
}

TYPED_TEST(ParameterAccess, SetWritesOnlyTheWindow)
{
	using T = TypeParam;
	auto p = this->placed(3);
	T v = Sample<T>::value(7);
	// set() returns the parameter itself, hence the comparison of addresses.
	EXPECT_EQ(&p->set(&v, 2, 1), p.get());
	EXPECT_TRUE(Sample<T>::same(this->element(*p, 0), Sample<T>::value(0)));
	EXPECT_TRUE(Sample<T>::same(this->element(*p, 1), Sample<T>::value(1)));
	EXPECT_TRUE(Sample<T>::same(this->element(*p, 2), Sample<T>::value(7)));
}

TYPED_TEST(ParameterAccess, EmptyWindowInsideTheArrayTouchesNothing)
{
	using T = TypeParam;
	auto p = this->placed(3);
	// A null buffer is accepted because the count is 0. The start must still be a valid index: 2
	// is the last one of three elements, and 3 is refused even with count 0.
	EXPECT_EQ(p->get(nullptr, 2, 0), 0u);
	p->set(nullptr, 1, 0);
	EXPECT_TRUE(Sample<T>::same(this->element(*p, 1), Sample<T>::value(1)));
}

TYPED_TEST(ParameterAccess, WindowsOutsideTheArrayAreRefusedWithTheirMessages)
{
	using T = TypeParam;
	auto p = this->placed(3);
	T buffer[4] = {Sample<T>::value(5), Sample<T>::value(5), Sample<T>::value(5), Sample<T>::value(5)};
	struct Case {
		bool get;
		size_t start, count;
		std::string text;
	};
	// 2 + SIZE_MAX, not wrapped
	const std::string huge = sizeof(size_t) == 8 ? "18446744073709551617" : "4294967297";
	// The start is checked before the end: {5, 1} reports its start although 5 + 1 is past the end
	// too. For SIZE_MAX, 2 + SIZE_MAX would wrap to 1 and pass a plain comparison with 3, so both
	// the check and the message have to work with the full sum.
	const Case cases[] = {
		{true, 3, 1, "Parameter::get(): start index out of bounds! (3 >= 3)"},
		{true, 3, 0, "Parameter::get(): start index out of bounds! (3 >= 3)"},
		{true, 2, 2, "Parameter::get(): tried accessing too many array elements! (4 > 3)"},
		{true, 2, SIZE_MAX, "Parameter::get(): tried accessing too many array elements! (" + huge + " > 3)"},
		{false, 5, 1, "Parameter::set(): start index out of bounds! (5 >= 3)"},
		{false, 2, 2, "Parameter::set(): write beyond end! (4 > 3)"},
		{false, 0, 4, "Parameter::set(): write beyond end! (4 > 3)"},
		{false, 2, SIZE_MAX, "Parameter::set(): write beyond end! (" + huge + " > 3)"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.text);
		if (c.get)
			EXPECT_TRUE(throws_text<std::logic_error>([&] { p->get(buffer, c.start, c.count); }, c.text));
		else
			EXPECT_TRUE(throws_text<std::logic_error>([&] { p->set(buffer, c.start, c.count); }, c.text));
	}
	// The buffer holds sample 5 and the parameter samples 0 to 2, so a partial copy in either
	// direction before the throw would show here or in the loop below.
	for (const T& b : buffer)
		EXPECT_TRUE(Sample<T>::same(b, Sample<T>::value(5))) << "the buffer is untouched";
	for (unsigned i = 0; i < 3; ++i)
		EXPECT_TRUE(Sample<T>::same(this->element(*p, i), Sample<T>::value(int(i))));
}

TYPED_TEST(ParameterAccess, UnplacedOrEmptyParametersRefuseEveryWindow)
{
	using T = TypeParam;
	Parameter<T, T> unplaced("u", 3, 0, IORole::None);
	T v = Sample<T>::value(1);
	EXPECT_TRUE(throws_text<std::logic_error>([&] { unplaced.get(&v, 0, 1); },
						   "Parameter::get(): Parameter not setup yet!"));
	// Start 9 is also out of range for three elements, so the message shows that the setup check
	// comes before the range checks.
	EXPECT_TRUE(throws_text<std::logic_error>([&] { unplaced.set(&v, 9, 9); },
						   "Parameter::set(): Parameter not setup yet!"));

	// Zero elements still count as set up, so the refusals below come from the range check: no
	// start is less than 0, not even for an empty window.
	auto empty = this->placed(0);
	EXPECT_TRUE(empty->is_setup());
	EXPECT_TRUE(throws_text<std::logic_error>([&] { empty->get(&v, 0, 0); },
						   "Parameter::get(): start index out of bounds! (0 >= 0)"));
	EXPECT_TRUE(throws_text<std::logic_error>([&] { empty->set(&v, 0, 1); },
						   "Parameter::set(): start index out of bounds! (0 >= 0)"));
}

} // namespace
