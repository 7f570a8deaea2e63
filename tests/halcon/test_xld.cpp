/*
 * Turns short point lists into contours and polygons, and checks the regions filled from them, the
 * simplified points and the points read back. Regions are compared as run lists of row, first
 * column and last column, with the expected shape put together from rectangles.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "HalconCpp.h"
#include "test_util.h"

using namespace HalconCpp;

namespace {

// Each pair is (row, column). The filled shapes list each corner once, without repeating the first
// to close the outline.
HXLDCont contour(std::initializer_list<std::pair<double, double>> pts)
{
	HTuple rows, cols;
	for (const auto& p : pts) {
		rows.Append(p.first);
		cols.Append(p.second);
	}
	return HXLDCont(rows, cols);
}

} // namespace

TEST(HXLDCont, FilledAndMarginOfAnAxisAlignedRectangle)
{
	HXLDCont c = contour({{2, 3}, {2, 8}, {5, 8}, {5, 3}});
	EXPECT_EQ(runs_of(c.GenRegionContourXld("filled")), rect_runs(2, 3, 5, 8));
	RunList margin = runs_of(c.GenRegionContourXld("margin"));
	// The margin is one pixel wide: the whole rectangle less its inside, rows 3..4 and columns
	// 4..7.
	EXPECT_EQ(margin, runs_of(HRegion(2, 3, 5, 8).Difference(HRegion(3, 4, 4, 7))));
	EXPECT_THROW(c.GenRegionContourXld("outline"), HException);
}

TEST(HXLDCont, FilledLShapeIsExact)
{
	// An L: rows 0..5 at columns 0..1, plus rows 4..5 out to column 6.
	HXLDCont l = contour({{0, 0}, {0, 1}, {4, 1}, {4, 6}, {5, 6}, {5, 0}});
	HRegion want = HRegion(0, 0, 5, 1).Union2(HRegion(4, 0, 5, 6));
	EXPECT_EQ(runs_of(l.GenRegionContourXld("filled")), runs_of(want));
	// The polygon form fills the same way.
	EXPECT_EQ(runs_of(l.GenPolygonsXld("ramer", 0.1).GenRegionPolygonXld("filled")), runs_of(want));
}

TEST(HXLDCont, RamerKeepsTheBumpOfAStraightContour)
{
	HTuple rows, cols;
	for (int c = 0; c <= 10; c++) {
		rows.Append(c == 5 ? 3.0 : 0.0);
		cols.Append(double(c));
	}
	// Column 5 lies 3 off the base line and splits it. Column 4 is then about 2.06 from the line
	// between (0,0) and (3,5), above 0.5, so it stays too, and column 6 likewise.
	HXLDPoly poly = HXLDCont(rows, cols).GenPolygonsXld("ramer", 0.5);
	HTuple pr, pc, len, phi;
	poly.GetPolygonXld(&pr, &pc, &len, &phi);
	EXPECT_EQ(pr, HTuple(0.0).Append(0.0).Append(3.0).Append(0.0).Append(0.0));
	EXPECT_EQ(pc, HTuple(0.0).Append(4.0).Append(5.0).Append(6.0).Append(10.0));
	EXPECT_DOUBLE_EQ(len[0].D(), 4.0);
	EXPECT_DOUBLE_EQ(phi[0].D(), 0.0);
	EXPECT_DOUBLE_EQ(len[1].D(), std::hypot(3.0, 1.0));
	// Rows point down: going to a larger row is a negative angle.
	EXPECT_LT(phi[1].D(), 0.0);
	// There is one length per point, and the last point starts no segment.
	EXPECT_EQ(len[4].D(), 0.0);

	// Without the bump only the end points stay.
	HTuple flat;
	for (int c = 0; c <= 10; c++)
		flat.Append(0.0);
	HXLDPoly line = HXLDCont(flat, cols).GenPolygonsXld("ramer", 0.1);
	HTuple lr, lc;
	// Outputs that are not wanted may be null.
	line.GetPolygonXld(&lr, &lc, nullptr, nullptr);
	EXPECT_EQ(lc, HTuple(0.0).Append(10.0));
}

TEST(HXLDCont, ContourRoundTripsThroughItsPoints)
{
	HXLDCont c = contour({{1.5, 2.25}, {3, 4}});
	HTuple r, col;
	c.GetContourXld(&r, &col);
	EXPECT_EQ(r, HTuple(1.5).Append(3.0));
	EXPECT_EQ(col, HTuple(2.25).Append(4.0));
	EXPECT_THROW(HXLDCont(HTuple(1.0), HTuple()), HException);
	// Two contours in one object cannot be read as one point list.
	EXPECT_THROW(c.ConcatObj(c).GetContourXld(&r, &col), HException);
}
