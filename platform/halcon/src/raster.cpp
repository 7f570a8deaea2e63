/*
 * Turns point lists into canonical run lists and thins point lists by Ramer reduction. Both
 * rasterisers check the extent first, because their pixel coordinates are narrowed to 32 bits.
 * Filling intersects the polygon with each pixel row and then unites the result with the outline,
 * which contributes the border pixels that the row scan leaves out.
 */
#include "raster.h"

#include <algorithm>
#include <cmath>

#include "error.h"

namespace HalconCpp::detail {

namespace {

// Needs at least one point, so callers handle empty lists first.
void check_extent(const std::vector<Point>& pts, const char* proc)
{
	double rmin = pts[0].row, rmax = rmin, cmin = pts[0].col, cmax = cmin;
	for (const Point& p : pts) {
		// NaN makes the limit comparisons below come out false and would slip through them, so it
		// has to be caught here.
		if (!std::isfinite(p.row) || !std::isfinite(p.col))
			raise(proc, "contour point not finite", H_ERR_VALUE);
		rmin = std::min(rmin, p.row);
		rmax = std::max(rmax, p.row);
		cmin = std::min(cmin, p.col);
		cmax = std::max(cmax, p.col);
	}
	if (rmax - rmin > double(kMaxExtent) || cmax - cmin > double(kMaxExtent) ||
	    std::fabs(rmin) > double(kMaxCoord) || std::fabs(rmax) > double(kMaxCoord) ||
	    std::fabs(cmin) > double(kMaxCoord) || std::fabs(cmax) > double(kMaxCoord))
		raise(proc, "contour too large", H_ERR_VALUE);
}

int32_t round_px(double v)
{
	// Halves round towards larger values, also below zero: 2.5 becomes 3 and -2.5 becomes -2.
	return static_cast<int32_t>(std::floor(v + 0.5));
}

} // namespace

Runs outline(const std::vector<Point>& pts, bool closed, const char* proc)
{
	Runs px;
	if (pts.empty())
		return px;
	check_extent(pts, proc);
	size_t nseg = closed ? pts.size() : pts.size() - 1;
	// Sets the first pixel explicitly, because an open list with a single point has no segment to
	// draw it.
	px.push_back({round_px(pts[0].row), round_px(pts[0].col), round_px(pts[0].col)});
	for (size_t i = 0; i < nseg; i++) {
		const Point& a = pts[i];
		const Point& b = pts[(i + 1) % pts.size()];
		// Using the longer axis as the step count moves each sample by at most one pixel per axis,
		// so the line has no gaps. From (0,0) to (2,5) there are 5 steps, and k = 2 samples (0.8,
		// 2), which becomes pixel (1,2).
		double n = std::ceil(std::max(std::fabs(b.row - a.row), std::fabs(b.col - a.col)));
		int64_t steps = std::max<int64_t>(1, int64_t(n));
		for (int64_t k = 0; k <= steps; k++) {
			double t = double(k) / double(steps);
			int32_t r = round_px(a.row + (b.row - a.row) * t);
			int32_t c = round_px(a.col + (b.col - a.col) * t);
			px.push_back({r, c, c});
		}
	}
	return canonical(std::move(px));
}

Runs fill_polygon(const std::vector<Point>& pts, const char* proc)
{
	if (pts.empty())
		return Runs();
	check_extent(pts, proc);
	double rmin = pts[0].row, rmax = rmin;
	for (const Point& p : pts) {
		rmin = std::min(rmin, p.row);
		rmax = std::max(rmax, p.row);
	}
	Runs inside;
	std::vector<double> xs;
	const size_t n = pts.size();
	for (int64_t row = int64_t(std::ceil(rmin)); row <= int64_t(std::floor(rmax)); row++) {
		xs.clear();
		const double y = double(row);
		for (size_t i = 0; i < n; i++) {
			const Point& a = pts[i];
			// The half-open test also drops horizontal edges, so the division by b.row - a.row
			// cannot be by zero.
			const Point& b = pts[(i + 1) % n];
			// Half-open in rows so that a vertex is counted once.
			if ((a.row <= y && y < b.row) || (b.row <= y && y < a.row))
				xs.push_back(a.col + (y - a.row) * (b.col - a.col) / (b.row - a.row));
		}
		std::sort(xs.begin(), xs.end());
		// A closed polygon crosses a row an even number of times, so sorted crossings pair up as
		// entry and exit. For a square over rows 0 to 4 the scan finds crossings in rows 0 to 3
		// only; row 4 comes from the outline.
		for (size_t k = 0; k + 1 < xs.size(); k += 2) {
			double c0 = std::ceil(xs[k]), c1 = std::floor(xs[k + 1]);
			if (c0 <= c1)
				inside.push_back({int32_t(row), int32_t(c0), int32_t(c1)});
		}
	}
	return runs_union(canonical(std::move(inside)), outline(pts, true, proc));
}

std::vector<Point> ramer(const std::vector<Point>& pts, double tolerance)
{
	if (pts.size() <= 2)
		return pts;
	std::vector<bool> keep(pts.size(), false);
	keep.front() = keep.back() = true;
	// Index ranges still to be examined, kept on an explicit stack so that long contours do not
	// cause deep recursion.
	std::vector<std::pair<size_t, size_t>> stack{{0, pts.size() - 1}};
	while (!stack.empty()) {
		auto [i, j] = stack.back();
		stack.pop_back();
		if (j <= i + 1)
			continue;
		const Point& a = pts[i];
		const Point& b = pts[j];
		double dr = b.row - a.row, dc = b.col - a.col;
		double len = std::hypot(dr, dc);
		double best = -1;
		size_t at = i;
		for (size_t k = i + 1; k < j; k++) {
			// Distance to the line through a and b. When both ends coincide, as in a closed
			// contour, there is no line and the distance to that point is used.
			double d = len > 0 ? std::fabs(dc * (pts[k].row - a.row) - dr * (pts[k].col - a.col)) / len
					   : std::hypot(pts[k].row - a.row, pts[k].col - a.col);
			if (d > best) {
				best = d;
				at = k;
			}
		}
		// With a tolerance of 0, points exactly on the line are still dropped. The split index
		// lies strictly between i and j, so both halves are shorter and the loop ends.
		if (best > tolerance) {
			keep[at] = true;
			stack.push_back({i, at});
			stack.push_back({at, j});
		}
	}
	std::vector<Point> out;
	for (size_t k = 0; k < pts.size(); k++)
		if (keep[k])
			out.push_back(pts[k]);
	return out;
}

} // namespace HalconCpp::detail
