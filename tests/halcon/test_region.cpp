/*
 * Checks HRegion against run lists, each run being a row with its first and last column, both
 * inclusive. Regions are built from rectangles, points or raw runs, passed through set operations,
 * connection, hole search or files, and compared with runs_of or by area. Connectivity is a
 * system-wide setting, so the tests that depend on it hold a Neighborhood object for the length of
 * a block.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>

#include "HalconCpp.h"
#include "test_util.h"

using namespace HalconCpp;

namespace {

// Appends without sorting or merging, so the parts must be given in row order to equal the
// canonical list that runs_of returns.
RunList concat(RunList a, const RunList& b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// Sets the connectivity for one test and restores the default.
class Neighborhood {
public:
	explicit Neighborhood(int n) { SetSystem("neighborhood", n); }
	// Runs at the end of the block even when an ASSERT leaves the test early, so the setting does
	// not leak into later tests.
	~Neighborhood() { SetSystem("neighborhood", 8); }
};

} // namespace

TEST(HRegion, RectangleRunsAreExact)
{
	EXPECT_EQ(runs_of(HRegion(2, 3, 4, 7)), rect_runs(2, 3, 4, 7));
	EXPECT_EQ(HRegion(2, 3, 4, 7).Area(), HTuple(15));
	EXPECT_EQ(runs_of(HRegion(5, 5, 4, 4)), RunList{}); // corner 2 before corner 1
	// Regions are never clipped: negative coordinates stay.
	SetSystem("clip_region", "false");
	EXPECT_EQ(runs_of(HRegion(-3, -2, -2, 1)), rect_runs(-3, -2, -2, 1));
}

TEST(HRegion, RunListsAreCanonicalised)
{
	// Unsorted, overlapping and touching runs.
	HRegion r = region_of({{1, 5, 9}, {0, 0, 2}, {1, 0, 3}, {1, 4, 4}, {0, 7, 8}});
	// In row 1 the runs 0..3, 4..4 and 5..9 touch and become 0..9. In row 0 the gap between
	// columns 2 and 7 keeps two runs. The area is 3 + 2 + 10 = 15.
	EXPECT_EQ(runs_of(r), (RunList{{0, 0, 2}, {0, 7, 8}, {1, 0, 9}}));
	EXPECT_EQ(r.Area(), HTuple(15));
	// A run whose end column lies before its start is refused, not swapped or dropped.
	EXPECT_THROW(region_of({{0, 5, 4}}), HException);
}

struct SetOpCase {
	const char* name;
	// A plain function pointer, so the lambdas in the table must not capture anything.
	HRegion (*op)(const HRegion&, const HRegion&);
	RunList expected;
};

class RegionSetOps : public ::testing::TestWithParam<SetOpCase> {};

TEST_P(RegionSetOps, OverlappingRectangles)
{
	// A: rows 0..3, columns 0..5; B: rows 2..5, columns 3..8.
	HRegion a(0, 0, 3, 5), b(2, 3, 5, 8);
	EXPECT_EQ(runs_of(GetParam().op(a, b)), GetParam().expected);
}

// The rectangles share rows 2..3, columns 3..5. The union is therefore columns 0..5 in rows 0..1,
// 0..8 in rows 2..3 and 3..8 in rows 4..5. Union1 must give the same runs from a tuple of both.
// The last lambda supplies the test names, so each name must be unique and made of characters
// GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
	HRegion, RegionSetOps,
	::testing::Values(
		SetOpCase{"Union", [](const HRegion& a, const HRegion& b) { return a.Union2(b); },
			  concat(concat(rect_runs(0, 0, 1, 5), rect_runs(2, 0, 3, 8)), rect_runs(4, 3, 5, 8))},
		SetOpCase{"Intersection", [](const HRegion& a, const HRegion& b) { return a.Intersection(b); },
			  rect_runs(2, 3, 3, 5)},
		SetOpCase{"Difference", [](const HRegion& a, const HRegion& b) { return a.Difference(b); },
			  concat(rect_runs(0, 0, 1, 5), rect_runs(2, 0, 3, 2))},
		SetOpCase{"DifferenceOtherWay", [](const HRegion& a, const HRegion& b) { return b.Difference(a); },
			  concat(rect_runs(2, 6, 3, 8), rect_runs(4, 3, 5, 8))},
		SetOpCase{"Union1", [](const HRegion& a, const HRegion& b) { return a.ConcatObj(b).Union1(); },
			  concat(concat(rect_runs(0, 0, 1, 5), rect_runs(2, 0, 3, 8)), rect_runs(4, 3, 5, 8))}),
	[](const ::testing::TestParamInfo<SetOpCase>& i) { return std::string(i.param.name); });

TEST(HRegion, IntersectionOfManyRegionsWithOneKeepsTheirNumber)
{
	HRegion many = HRegion(0, 0, 2, 2).ConcatObj(HRegion(10, 10, 12, 12)).ConcatObj(HRegion(1, 1, 11, 1));
	HRegion cut = many.Intersection(HRegion(1, 1, 11, 11));
	ASSERT_EQ(cut.CountObj(), 3);
	// The first two squares are each cut to 2 x 2, giving 4 and 4; the third region, column 1 in
	// rows 1..11, lies wholly inside and keeps its 11.
	EXPECT_EQ(cut.Area(), HTuple(4).Append(4).Append(11));
	// A region left with nothing is still there, empty.
	EXPECT_EQ(many.Intersection(HRegion(100, 100, 101, 101)).Area(), HTuple(0).Append(0).Append(0));
}

TEST(HRegion, ReadersOfOneRegionRefuseTuples)
{
	HRegion two = HRegion(0, 0, 0, 1).ConcatObj(HRegion(3, 3, 3, 3));
	HTuple rows, cols;
	try {
		two.GetRegionPoints(&rows, &cols);
		FAIL();
	} catch (const HException& e) {
		EXPECT_EQ(e.ErrorCode(), H_ERR_COUNT);
	}
	EXPECT_THROW(two.GetRegionRuns(&rows, &cols, &cols), HException);
	HRegion(0, 0, 0, 1).GetRegionPoints(&rows, &cols);
	EXPECT_EQ(rows, HTuple(0).Append(0));
	EXPECT_EQ(cols, HTuple(0).Append(1));
	HRegion pts;
	pts.GenRegionPoints(HTuple(4).Append(4).Append(3), HTuple(2).Append(1).Append(9));
	// The points come unsorted: row 3 moves to the front, and columns 2 and 1 of row 4 merge into
	// one run.
	EXPECT_EQ(runs_of(pts), (RunList{{3, 9, 9}, {4, 1, 2}}));
}

TEST(HRegion, ConnectionOfTouchingAndSeparateBlobs)
{
	// Two squares meeting only at a corner, and a third far away.
	HRegion diagonal = HRegion(0, 0, 1, 1).ConcatObj(HRegion(2, 2, 3, 3));
	// Three objects go in, but Connection works on their pixels: the number of parts depends on
	// what touches, not on how many objects there were.
	HRegion far = diagonal.ConcatObj(HRegion(10, 0, 11, 1));
	{
		Neighborhood eight(8);
		HRegion parts = far.Connection();
		ASSERT_EQ(parts.CountObj(), 2);
		// Under 8-connectivity the corner contact joins the two squares of 4 into one part of 8.
		EXPECT_EQ(parts.Area(), HTuple(8).Append(4));
	}
	{
		Neighborhood four(4);
		HRegion parts = far.Connection();
		ASSERT_EQ(parts.CountObj(), 3);
		EXPECT_EQ(runs_of(parts.SelectObj(2)), rect_runs(2, 2, 3, 3));
	}
	// Side by side in one row: connected under both rules.
	EXPECT_EQ(HRegion(0, 0, 0, 2).ConcatObj(HRegion(1, 2, 1, 4)).Connection().CountObj(), 1);
}

TEST(HRegion, HolesOfARingAndDiagonalLeaks)
{
	HRegion ring = HRegion(0, 0, 6, 6).Difference(HRegion(2, 2, 4, 4));
	HRegion holes;
	HRegion parts = ring.ConnectAndHoles(&holes);
	EXPECT_EQ(parts.CountObj(), 1);
	ASSERT_EQ(holes.CountObj(), 1);
	EXPECT_EQ(runs_of(holes), rect_runs(2, 2, 4, 4));
	EXPECT_EQ(runs_of(ring.FillUp()), rect_runs(0, 0, 6, 6));

	// A one-pixel hole whose only way out is a diagonal gap: with an
	// 8-connected foreground the background is 4-connected, so it is a hole.
	HRegion leaky = region_of({{0, 0, 2}, {1, 0, 0}, {1, 2, 2}, {2, 0, 1}, {3, 3, 3}});
	// Here pixel (2, 1) is open as well, directly below (1, 1), so the background escapes even
	// when it is 4-connected and there is no hole.
	HRegion none = region_of({{0, 0, 2}, {1, 0, 0}, {1, 2, 2}, {2, 0, 0}});
	{
		Neighborhood eight(8);
		leaky.ConnectAndHoles(&holes);
		EXPECT_EQ(runs_of(holes), (RunList{{1, 1, 1}}));
		none.ConnectAndHoles(&holes);
		EXPECT_EQ(holes.CountObj(), 0);
	}
	{
		Neighborhood four(4);
		leaky.ConnectAndHoles(&holes);
		// With a 4-connected foreground, (1, 1) reaches the outside through the diagonal pixel (2,
		// 2).
		EXPECT_EQ(holes.CountObj(), 0); // 8-connected background escapes
	}
}

TEST(HRegion, AreaCenterAndSelectShape)
{
	HRegion r = HRegion(0, 0, 1, 3).ConcatObj(HRegion(10, 10, 10, 10));
	HTuple row, col;
	EXPECT_EQ(r.AreaCenter(&row, &col), HTuple(8).Append(1));
	// The centre is the mean of the pixel coordinates: rows 0..1 give 0.5 and columns 0..3 give
	// 1.5.
	EXPECT_DOUBLE_EQ(row[0].D(), 0.5);
	EXPECT_DOUBLE_EQ(col[0].D(), 1.5);
	EXPECT_EQ(r.SelectShape("area", "and", 2, 100).Area(), HTuple(8));
	double rr, cc;
	// With pointers to double the result is a plain number for a single region, not a tuple.
	EXPECT_EQ(HRegion(2, 2, 2, 2).AreaCenter(&rr, &cc), 1);
	EXPECT_EQ(rr, 2.0);
}

TEST(HRegion, PolygonOfARectangleIsItsCorners)
{
	HTuple rows, cols;
	HRegion(2, 3, 5, 8).GetRegionPolygon(0.1, &rows, &cols);
	ASSERT_EQ(rows.Length(), 5); // four corners and the first again
	// A set of corners leaves the starting corner and the direction of travel open.
	std::set<std::pair<long, long>> corners;
	for (long i = 0; i < 4; i++)
		corners.insert({rows[i].L(), cols[i].L()});
	EXPECT_EQ(corners, (std::set<std::pair<long, long>>{{2, 3}, {2, 8}, {5, 3}, {5, 8}}));
	EXPECT_EQ(rows[4].L(), rows[0].L());
}

// Gives each test a directory of its own, removed with its contents afterwards.
class RegionFile : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Must be a writable array: mkdtemp replaces the X characters in place.
		char tmpl[] = "/tmp/halcon-region-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir_ = tmpl;
	}
	void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
	std::string dir_;
};

TEST_F(RegionFile, WriteAddsDefaultExtensionAndReadFindsIt)
{
	HRegion r = HRegion(0, 0, 2, 2).ConcatObj(HRegion(-5, 7, -5, 9));
	r.WriteRegion((dir_ + "/roi").c_str());
	EXPECT_TRUE(std::ifstream(dir_ + "/roi.hobj").good());
	HRegion back;
	back.ReadRegion((dir_ + "/roi").c_str());
	ASSERT_EQ(back.CountObj(), 2);
	EXPECT_EQ(runs_of(back.SelectObj(2)), rect_runs(-5, 7, -5, 9));

	// A name with an extension is taken as it is.
	r.WriteRegion((dir_ + "/other.reg").c_str());
	EXPECT_TRUE(std::ifstream(dir_ + "/other.reg").good());
	back.ReadRegion((dir_ + "/other.reg").c_str());
	EXPECT_EQ(back.CountObj(), 2);
}

TEST_F(RegionFile, MissingTruncatedAndForeignFilesAreRefused)
{
	HRegion r;
	try {
		r.ReadRegion((dir_ + "/absent").c_str());
		FAIL();
	} catch (const HException& e) {
		EXPECT_EQ(e.ErrorCode(), H_ERR_FILE);
	}
	HRegion(0, 0, 3, 3).WriteRegion((dir_ + "/roi").c_str());
	std::ifstream in(dir_ + "/roi.hobj", std::ios::binary);
	std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	// The temporary stream closes at the end of this statement, so the shortened file is complete
	// before ReadRegion opens it.
	std::ofstream(dir_ + "/cut.hobj", std::ios::binary) << bytes.substr(0, bytes.size() - 3);
	try {
		r.ReadRegion((dir_ + "/cut").c_str());
		FAIL();
	} catch (const HException& e) {
		EXPECT_EQ(e.ErrorCode(), H_ERR_FORMAT);
	}
	HImage img("byte", 4, 4);
	img.WriteObject((dir_ + "/img").c_str());
	// The file is a well-formed object file, but it holds an image and so must not load as a
	// region.
	EXPECT_THROW(r.ReadRegion((dir_ + "/img").c_str()), HException);
}
