/*
 * Converts between coordinate tuples and contour or polygon objects, and turns those objects into
 * regions. Input tuples are checked and zipped into points, which are stored in an immutable
 * XldItem; each generator builds new items and leaves the existing ones alone. Polygons come from
 * contours by Ramer reduction, and both kinds share one path to regions through the raster
 * functions. The getters need an object tuple holding exactly one item.
 */
#include <cmath>

#include "error.h"
#include "items.h"

namespace HalconCpp {

using detail::ItemClass;
using detail::ItemPtr;
using detail::Point;
using detail::raise;
using detail::XldItem;

namespace {

std::vector<Point> points_of(const HTuple& rows, const HTuple& columns, const char* proc)
{
	// Both tuples must match in length, since the loop below indexes them with the same i. Integer
	// coordinates are accepted because D() widens them.
	if (rows.Length() != columns.Length())
		raise(proc, "rows and columns differ in number", H_ERR_COUNT);
	std::vector<Point> pts;
	for (Hlong i = 0; i < rows.Length(); i++) {
		Point p{rows[i].D(), columns[i].D()};
		if (!std::isfinite(p.row) || !std::isfinite(p.col))
			raise(proc, "point not finite", H_ERR_VALUE);
		pts.push_back(p);
	}
	return pts;
}

void to_tuples(const std::vector<Point>& pts, HTuple* rows, HTuple* columns)
{
	// Both tuples are complete before either output is written, and a null output pointer means
	// that the caller does not want that coordinate.
	HTuple r, c;
	for (const Point& p : pts) {
		r.PushD(p.row);
		c.PushD(p.col);
	}
	if (rows)
		*rows = r;
	if (columns)
		*columns = c;
}

// One region per contour or polygon of o.
HRegion regions_of(const HObject& o, const char* mode, const char* proc)
{
	// A null mode becomes an empty string and is rejected like an unknown one. The check comes
	// before the loop, so a bad mode raises even when o holds no objects.
	std::string m = mode ? mode : "";
	if (m != "filled" && m != "margin")
		raise(proc, "mode must be \"filled\" or \"margin\"", H_ERR_VALUE);
	std::vector<detail::Runs> out;
	for (const ItemPtr& p : o.Items()) {
		const XldItem& x = detail::as_xld(p, proc);
		// Both modes treat the points as closed: (0,0), (0,5), (5,5) also gets the segment from
		// (5,5) back to (0,0).
		out.push_back(m == "filled" ? detail::fill_polygon(x.points, proc)
					    : detail::outline(x.points, true, proc));
	}
	return HRegion(detail::make_regions(std::move(out)));
}

} // namespace

HXLDCont::HXLDCont(const HObject& o) : HObject(o)
{
	require_class("xld_cont", "HXLDCont");
}

HXLDCont::HXLDCont(const HTuple& rows, const HTuple& columns)
{
	GenContourPolygonXld(rows, columns);
}

void HXLDCont::GenContourPolygonXld(const HTuple& rows, const HTuple& columns)
{
	// points_of() raises before the assignment below, so invalid coordinates leave the current
	// object unchanged.
	auto item = std::make_shared<XldItem>(ItemClass::XldCont, points_of(rows, columns, "gen_contour_polygon_xld"));
	HObject::operator=(HObject({ItemPtr(item)}));
}

void HXLDCont::GetContourXld(HTuple* rows, HTuple* columns) const
{
	const XldItem& x = detail::as_xld(detail::single(*this, "get_contour_xld"), "get_contour_xld");
	to_tuples(x.points, rows, columns);
}

HXLDPoly HXLDCont::GenPolygonsXld(const char* type, double alpha) const
{
	if (!type || std::string(type) != "ramer")
		raise("gen_polygons_xld", "only type \"ramer\" is supported", H_ERR_VALUE);
	// Written as a negated comparison so that NaN is rejected along with negative values.
	if (!(alpha >= 0))
		raise("gen_polygons_xld", "tolerance must not be negative", H_ERR_VALUE);
	std::vector<ItemPtr> out;
	for (const ItemPtr& p : items_) {
		const XldItem& x = detail::as_xld(p, "gen_polygons_xld");
		// Each contour yields one polygon, in the same order, and the polygon's points are a
		// subset of the contour's points.
		out.push_back(std::make_shared<XldItem>(ItemClass::XldPoly, detail::ramer(x.points, alpha)));
	}
	return HXLDPoly(HObject(std::move(out)));
}

HRegion HXLDCont::GenRegionContourXld(const char* mode) const
{
	return regions_of(*this, mode, "gen_region_contour_xld");
}

HXLDPoly::HXLDPoly(const HObject& o) : HObject(o)
{
	require_class("xld_poly", "HXLDPoly");
}

void HXLDPoly::GetPolygonXld(HTuple* rows, HTuple* columns, HTuple* length, HTuple* phi) const
{
	const XldItem& x = detail::as_xld(detail::single(*this, "get_polygon_xld"), "get_polygon_xld");
	to_tuples(x.points, rows, columns);
	HTuple len, ang;
	for (size_t i = 0; i < x.points.size(); i++) {
		double l = 0, a = 0;
		// Each entry describes the segment that starts at point i. The last point starts none and
		// gets 0 for both values, which keeps the four tuples equally long.
		if (i + 1 < x.points.size()) {
			double dr = x.points[i + 1].row - x.points[i].row;
			double dc = x.points[i + 1].col - x.points[i].col;
			l = std::hypot(dr, dc);
			// Rows grow downwards, so dr is negated to make angles count counter-clockwise on
			// screen. From (10,0) to (7,4), dr = -3 and dc = 4 give length 5 and an angle of about
			// 0.64 radians.
			a = std::atan2(-dr, dc);
		}
		len.PushD(l);
		ang.PushD(a);
	}
	if (length)
		*length = len;
	if (phi)
		*phi = ang;
}

HRegion HXLDPoly::GenRegionPolygonXld(const char* mode) const
{
	return regions_of(*this, mode, "gen_region_polygon_xld");
}

} // namespace HalconCpp
