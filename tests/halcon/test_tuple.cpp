/*
 * Checks tuples, their elements, strings and exceptions of the library by building small values
 * and reading them back. Calls that may fail go through code_of, which turns a thrown HException
 * into its code and a normal return into 0, so one comparison covers both outcomes. Each test
 * builds its own values, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <functional>
#include <type_traits>

#include "HalconCpp.h"
#include "test_util.h"

using namespace HalconCpp;

// A handler for std::exception does not catch an HException, so code that calls the library needs
// a handler for HException itself, as code_of has.
static_assert(!std::is_base_of<std::exception, HException>::value,
	      "library errors must stay a family of their own");
static_assert(std::is_same<Hlong, long>::value, "Hlong is the platform's long");

TEST(HTupleElement, AccessorsFollowTheTypeRules)
{
	HTuple t;
	t.Append(7).Append(2.5).Append("text").Append(HTuple(HDict()));
	ASSERT_EQ(t.Length(), 4);
	ASSERT_EQ(t.Type(), eElemMixed);
	struct Case {
		Hlong index;
		int type;
		bool l, d, s, h;
	} cases[] = {
		{0, eElemLong, true, true, false, false},
		{1, eElemDouble, false, true, false, false},
		{2, eElemString, false, false, true, false},
		{3, eElemHandle, false, false, false, true},
	};
	// Reading widens but never narrows: the integer at index 0 passes both L() and D(), while the
	// real at index 1 fails L().
	for (const Case& c : cases) {
		SCOPED_TRACE(c.index);
		const HTupleElement e = t[c.index];
		EXPECT_EQ(e.Type(), c.type);
		EXPECT_EQ(code_of([&] { e.L(); }), c.l ? 0 : H_ERR_TYPE);
		EXPECT_EQ(code_of([&] { e.D(); }), c.d ? 0 : H_ERR_TYPE);
		EXPECT_EQ(code_of([&] { e.S(); }), c.s ? 0 : H_ERR_TYPE);
		EXPECT_EQ(code_of([&] { e.H(); }), c.h ? 0 : H_ERR_TYPE);
		EXPECT_EQ(*e.Index(), c.index);
	}
	EXPECT_EQ(t[0].D(), 7.0); // integers read as reals
	EXPECT_STREQ(t[2].S().TextA(), "text");
	EXPECT_EQ(t[3].H().SemType(), "dict");
}

TEST(HTuple, TypeCodesOfUniformAndMixedTuples)
{
	// An empty tuple has no element to take a type from and counts as integer.
	EXPECT_EQ(HTuple().Type(), eElemLong);
	EXPECT_EQ(HTuple(3).Type(), eElemLong);
	EXPECT_EQ(HTuple(3.0).Type(), eElemDouble);
	EXPECT_EQ(HTuple("a").Type(), eElemString);
	EXPECT_EQ(HTuple(HDict()).Type(), eElemHandle);
	EXPECT_EQ(HTuple(3).Append(3.0).Type(), eElemMixed);
	// integers become Hlong as C++ converts them: unsigned values of 2^31
	// and more keep their value in a 64-bit Hlong and turn negative in the
	// camera's 32-bit one
	if constexpr (sizeof(Hlong) == 8)
		EXPECT_EQ(HTuple(4294967295u)[0].L(), 4294967295);
	else
		EXPECT_EQ(HTuple(4294967295u)[0].L(), -1);
}

TEST(HTuple, OutOfRangeReadThrowsAndWritePastEndGrows)
{
	HTuple t(1);
	EXPECT_EQ(code_of([&] { t[1].L(); }), H_ERR_INDEX);
	EXPECT_EQ(code_of([&] { t[-1].L(); }), H_ERR_INDEX);
	const HTuple& ct = t;
	// On a const tuple the index alone must throw, because there is no write that could grow the
	// tuple.
	EXPECT_EQ(code_of([&] { (void)ct[5]; }), H_ERR_INDEX);

	// Writing index 3 of a one-element tuple makes the length 4 and fills places 1 and 2.
	t[3] = 9.5;
	ASSERT_EQ(t.Length(), 4);
	EXPECT_EQ(t[1].Type(), eElemLong); // the gap reads as integer 0
	EXPECT_EQ(t[2].L(), 0);
	EXPECT_EQ(t[3].D(), 9.5);
	t[0] = "now a string";
	EXPECT_EQ(t[0].Type(), eElemString);
	EXPECT_EQ(t.Length(), 4);
}

TEST(HTuple, ElementsCopyValuesBetweenTuples)
{
	HTuple a, b;
	a[0] = 1;
	a[1] = "x";
	b[2] = a[1]; // element assignment copies the value, not the binding
	EXPECT_STREQ(b[2].S().TextA(), "x");
	a[1] = 5;
	EXPECT_STREQ(b[2].S().TextA(), "x");

	HTupleElement standalone(42L);
	EXPECT_EQ(standalone.L(), 42);
	// An element that belongs to no tuple reports index 0.
	EXPECT_EQ(*standalone.Index(), 0);
	HTuple one(standalone);
	EXPECT_EQ(one, HTuple(42));
	EXPECT_EQ(a[0].ToTuple(), HTuple(1));
}

TEST(HTuple, WholeArrayReadsNeedOneKind)
{
	Hlong l[] = {1, 2, 3};
	HTuple t(l, 3);
	const Hlong* p = t.LArr();
	EXPECT_EQ(p[2], 3);
	// Whole-array access does not convert: DArr() fails on integers although D() on one of them
	// works.
	EXPECT_EQ(code_of([&] { t.DArr(); }), H_ERR_TYPE);
	t.Append("s");
	EXPECT_EQ(code_of([&] { t.LArr(); }), H_ERR_TYPE);
	double d[] = {0.5, 1.5};
	EXPECT_EQ(HTuple(d, 2).DArr()[1], 1.5);
}

TEST(HTuple, TextFormListsElements)
{
	HTuple t;
	t.Append(1).Append(2.5).Append("a").Append(2.0);
	// A whole real keeps its ".0", so 2.0 stays distinct from the integer 2.
	EXPECT_STREQ(t.ToString().TextA(), "[1, 2.5, \"a\", 2.0]");
	EXPECT_STREQ(HTuple().ToString().TextA(), "[]");
}

TEST(HTuple, RegexpSelectAndLastNPickProcedureStages)
{
	HTuple names;
	names.Append("vf_blob_init").Append("vf_blob_execute").Append("other_init").Append("xvf_blob_init");
	// The anchor drops "xvf_blob_init", which holds the pattern but not at its start.
	HTuple kept = names.TupleRegexpSelect("^vf_blob");
	ASSERT_EQ(kept.Length(), 2);
	// The argument is a zero-based start position: 7 characters of prefix plus the underscore give
	// 8, where "init" begins.
	HTuple stages = kept.TupleStrLastN(Hlong(strlen("vf_blob") + 1));
	EXPECT_STREQ(stages[0].S().TextA(), "init");
	EXPECT_STREQ(stages[1].S().TextA(), "execute");
	EXPECT_EQ(code_of([&] { names.TupleRegexpSelect("(unclosed"); }), H_ERR_VALUE);
}

TEST(HString, BoundedByteRangeStopsAtNulOrLimit)
{
	// No NUL ends this array, so only the limit of 3 stops the read.
	const char bytes[] = {'a', 'b', 'c', 'd'};
	EXPECT_STREQ(HString(bytes, 3).TextA(), "abc");
	const char nul[] = {'a', '\0', 'c'};
	EXPECT_STREQ(HString(nul, 3).Text(), "a");
	EXPECT_STREQ(HString(static_cast<const char*>(nullptr)).TextA(), "");
}

TEST(HException, CarriesOperatorMessageCodeAndUserData)
{
	try {
		HDict d;
		d.GetDictTuple("missing");
		// Reached only if the missing key raised nothing.
		FAIL();
	} catch (const HException& e) {
		EXPECT_STREQ(e.ProcName(), "get_dict_tuple");
		EXPECT_NE(std::string(e.ErrorMessage()).find("missing"), std::string::npos);
		EXPECT_EQ(e.ErrorCode(), H_ERR_KEY);
	}
	HException e("op", "msg", 7, HTuple("extra"));
	HException copy = e;
	EXPECT_EQ(copy.UserData(), HTuple("extra"));
}
