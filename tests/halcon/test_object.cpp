/*
 * Checks how HObject tuples are selected, joined and replaced, how integer keys refer to objects,
 * and how HObjectVector stores them. The regions from three_regions have areas 1, 4 and 3, so an
 * area tells which element came back. Object tuples count from 1, while HTuple and HObjectVector
 * subscripts count from 0.
 */
#include <gtest/gtest.h>

#include "HalconCpp.h"
#include "test_util.h"

using namespace HalconCpp;

namespace {

HObject three_regions()
{
	return HRegion(0, 0, 0, 0).ConcatObj(HRegion(1, 1, 2, 2)).ConcatObj(HRegion(5, 5, 5, 7));
}

} // namespace

TEST(HObject, TuplesSelectConcatAndReplaceCountingFromOne)
{
	HObject o = three_regions();
	ASSERT_EQ(o.CountObj(), 3);
	EXPECT_EQ(HRegion(o.SelectObj(1)).Area(), HTuple(1));
	EXPECT_EQ(HRegion(o.SelectObj(3)).Area(), HTuple(3));
	EXPECT_THROW(o.SelectObj(0), HException);
	EXPECT_THROW(o.SelectObj(4), HException);

	HObject r = o.ReplaceObj(HRegion(0, 0, 9, 9), HTuple(2));
	EXPECT_EQ(HRegion(r).Area(), HTuple(1).Append(100).Append(3));
	EXPECT_EQ(HRegion(o).Area(), HTuple(1).Append(4).Append(3)); // source unchanged

	// The contour joins as object 4, which is cls[3]; a tuple holding it can no longer become an
	// HRegion.
	HObject mixed = o.ConcatObj(HXLDCont(HTuple(0.0).Append(1.0), HTuple(0.0).Append(1.0)));
	HTuple cls = mixed.GetObjClass();
	EXPECT_STREQ(cls[0].S().TextA(), "region");
	EXPECT_STREQ(cls[3].S().TextA(), "xld_cont");
	EXPECT_THROW(HRegion{mixed}, HException);

	HObject empty;
	// A default object is uninitialised, while GenEmptyObj makes a valid tuple of zero objects.
	EXPECT_FALSE(empty.IsInitialized());
	empty.GenEmptyObj();
	EXPECT_TRUE(empty.IsInitialized());
	EXPECT_EQ(empty.CountObj(), 0);
	EXPECT_EQ(empty.ConcatObj(o).CountObj(), 3);
}

TEST(HObject, IntegerKeysResolveWhileTheObjectLives)
{
	HTuple keys;
	{
		HObject o = three_regions();
		// A count of -1 takes all objects from number 2 to the end, here two.
		keys = o.ObjToInteger(2, -1);
		ASSERT_EQ(keys.Length(), 2);
		EXPECT_EQ(o.ObjToInteger(2, 1), HTuple(keys[0].L())); // stable key
		HObject back;
		back.IntegerToObj(keys);
		EXPECT_EQ(HRegion(back).Area(), HTuple(4).Append(3));
		HObject one;
		one.IntegerToObj(keys[1].ToTuple());
		EXPECT_EQ(runs_of(HRegion(one)), rect_runs(5, 5, 5, 7));
	}
	// Leaving the block released the objects, so their keys must no longer resolve.
	HObject gone;
	try {
		gone.IntegerToObj(keys);
		FAIL() << "key of a released object resolved";
	} catch (const HException& e) {
		EXPECT_EQ(e.ErrorCode(), H_ERR_KEY);
	}
}

TEST(HObjectVector, OneDimensionGrowsOnWriteAndChecksReads)
{
	HObjectVector v(1);
	EXPECT_EQ(v.Length(), 0);
	// Writing index 1 of an empty vector grows it to length 2 and leaves an empty object at index
	// 0.
	v[1].O() = HRegion(0, 0, 1, 1);
	ASSERT_EQ(v.Length(), 2);
	EXPECT_EQ(v[0].O().CountObj(), 0);
	const HObjectVector& cv = v;
	EXPECT_EQ(HRegion(cv[1].O()).Area(), HTuple(4));
	// Through a const reference an index past the end throws instead of growing the vector.
	EXPECT_THROW(cv[2], HException);
	EXPECT_THROW(v.O(), HException);
	HObjectVector copy = v;
	v[1].O() = HRegion(0, 0, 0, 0);
	EXPECT_EQ(HRegion(copy[1].O()).Area(), HTuple(4));
}
