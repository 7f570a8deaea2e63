/*
 * Builds regions from rectangles, runs or points, combines them, and measures them as lists of
 * horizontal runs with inclusive ends. Incoming coordinates are rounded and range-checked by
 * coord, and free-form runs pass through canonical before they are stored. The set operations work
 * per region of this object against the union of the other, whereas Connection and ConnectAndHoles
 * first merge everything into one region. Measurements return one value per region in list order,
 * which SelectShape relies on to match values to items.
 */
#include <cmath>

#include "codec.h"
#include "error.h"
#include "files.h"
#include "items.h"
#include "settings.h"

namespace HalconCpp {

using detail::ItemPtr;
using detail::kMaxCoord;
using detail::raise;
using detail::Run;
using detail::Runs;

namespace {

const Runs& runs_of(const HObject& o, const char* proc)
{
	return detail::as_region(detail::single(o, proc), proc).runs;
}

int32_t coord(double v, const char* proc)
{
	// Rounds halves upward: 2.5 becomes 3 and -2.5 becomes -2.
	double r = std::floor(v + 0.5);
	// The negated test also catches NaN, and it must precede the cast, since converting an
	// out-of-range double to int32_t is undefined.
	if (!(std::fabs(r) <= double(kMaxCoord)))
		raise(proc, "coordinate out of range", H_ERR_VALUE);
	return int32_t(r);
}

int32_t coord(const HTupleElement& e, const char* proc)
{
	// Integers are clamped to just beyond the limit before they become doubles. A huge value
	// therefore still fails the range check, and a valid one is converted unchanged.
	return e.Type() == eElemLong ? coord(double(std::max<Hlong>(std::min<Hlong>(e.L(), kMaxCoord + 1), -kMaxCoord - 1)), proc)
				     : coord(e.D(), proc);
}

// Both corners belong to the rectangle after rounding: rows 1.2 to 3.6 cover 1, 2, 3 and 4.
// Corners in reverse order give an empty region, not an error.
Runs rectangle(double r1, double c1, double r2, double c2, const char* proc)
{
	int32_t a = coord(r1, proc), b = coord(c1, proc), c = coord(r2, proc), d = coord(c2, proc);
	Runs runs;
	if (c < a || d < b)
		return runs;
	// One run is stored per row, so the height is limited before the loop. The difference is taken
	// in 64 bits because it can be larger than either coordinate.
	if (int64_t(c) - a >= detail::kMaxExtent)
		raise(proc, "rectangle too high", H_ERR_VALUE);
	for (int32_t r = a; r <= c; r++)
		runs.push_back({r, b, d});
	return runs;
}

// Each region of a combined with the union of b.
template <class Op>
HRegion each_with_union(const HRegion& a, const HRegion& b, const char* proc, Op op)
{
	// The union is formed once and used for every region of a. The result has as many regions as
	// a, in the same order, even where some come out empty.
	Runs other = detail::union_all(b, proc);
	std::vector<Runs> out;
	for (const ItemPtr& p : a.Items())
		out.push_back(op(detail::as_region(p, proc).runs, other));
	return HRegion(detail::make_regions(std::move(out)));
}

Runs all_runs(const HObject& o, const char* proc)
{
	return detail::union_all(o, proc);
}

HTuple ints(const std::vector<Hlong>& v)
{
	return HTuple(v.data(), Hlong(v.size()));
}

} // namespace

HRegion::HRegion(const HObject& o) : HObject(o)
{
	require_class("region", "HRegion");
}

HRegion::HRegion(double row1, double column1, double row2, double column2)
{
	GenRectangle1(row1, column1, row2, column2);
}

void HRegion::GenEmptyRegion()
{
	// This is one region without pixels, so CountObj gives 1, unlike an object with no items.
	HObject::operator=(detail::make_region(Runs()));
}

void HRegion::GenRectangle1(double row1, double column1, double row2, double column2)
{
	HObject::operator=(detail::make_region(rectangle(row1, column1, row2, column2, "gen_rectangle1")));
}

void HRegion::GenRectangle1(const HTuple& row1, const HTuple& column1, const HTuple& row2,
			    const HTuple& column2)
{
	Hlong n = row1.Length();
	// Every tuple needs the same length; a single value is not spread over the others. Empty
	// tuples produce an object with no regions.
	if (column1.Length() != n || row2.Length() != n || column2.Length() != n)
		raise("gen_rectangle1", "corner tuples differ in length", H_ERR_COUNT);
	std::vector<Runs> rects;
	for (Hlong i = 0; i < n; i++)
		rects.push_back(rectangle(row1[i].D(), column1[i].D(), row2[i].D(), column2[i].D(), "gen_rectangle1"));
	HObject::operator=(detail::make_regions(std::move(rects)));
}

void HRegion::GenRegionRuns(const HTuple& row, const HTuple& column_begin, const HTuple& column_end)
{
	Hlong n = row.Length();
	if (column_begin.Length() != n || column_end.Length() != n)
		raise("gen_region_runs", "run tuples differ in length", H_ERR_COUNT);
	Runs runs;
	runs.reserve(size_t(n));
	for (Hlong i = 0; i < n; i++) {
		Run r{coord(row[i], "gen_region_runs"), coord(column_begin[i], "gen_region_runs"),
		      coord(column_end[i], "gen_region_runs")};
		// Compared after rounding, so ends that round to the same column form a valid run of one
		// pixel.
		if (r.ce < r.cb)
			raise("gen_region_runs", "run ends before it begins", H_ERR_VALUE);
		runs.push_back(r);
	}
	// Callers may pass runs in any order and overlapping; canonical brings them into the form that
	// the other methods expect.
	HObject::operator=(detail::make_region(detail::canonical(std::move(runs))));
}

void HRegion::GenRegionPoints(const HTuple& rows, const HTuple& columns)
{
	Hlong n = rows.Length();
	if (columns.Length() != n)
		raise("gen_region_points", "rows and columns differ in number", H_ERR_COUNT);
	Runs runs;
	for (Hlong i = 0; i < n; i++) {
		int32_t c = coord(columns[i], "gen_region_points");
		// Each point is a run one pixel long; canonical then deals with order and repeated points.
		runs.push_back({coord(rows[i], "gen_region_points"), c, c});
	}
	HObject::operator=(detail::make_region(detail::canonical(std::move(runs))));
}

void HRegion::GetRegionRuns(HTuple* row, HTuple* column_begin, HTuple* column_end) const
{
	const Runs& runs = runs_of(*this, "get_region_runs");
	std::vector<Hlong> r, b, e;
	for (const Run& x : runs) {
		r.push_back(x.row);
		b.push_back(x.cb);
		e.push_back(x.ce);
	}
	if (row)
		*row = ints(r);
	if (column_begin)
		*column_begin = ints(b);
	if (column_end)
		*column_end = ints(e);
}

// Expands every run into its pixels, row by row: the run {5, 2, 4} gives (5, 2), (5, 3) and (5,
// 4). The output is as long as the area of the region.
void HRegion::GetRegionPoints(HTuple* rows, HTuple* columns) const
{
	const Runs& runs = runs_of(*this, "get_region_points");
	std::vector<Hlong> r, c;
	for (const Run& x : runs)
		for (int64_t k = x.cb; k <= x.ce; k++) {
			r.push_back(x.row);
			c.push_back(Hlong(k));
		}
	if (rows)
		*rows = ints(r);
	if (columns)
		*columns = ints(c);
}

// Takes the border pixels, closes the outline and lets ramer thin it out by the tolerance. An
// empty region has no border pixels to start from.
void HRegion::GetRegionPolygon(double tolerance, HTuple* rows, HTuple* columns) const
{
	const Runs& runs = runs_of(*this, "get_region_polygon");
	std::vector<detail::Point> pts;
	for (const Run& p : detail::runs_border(runs))
		pts.push_back({double(p.row), double(p.cb)});
	// The first point is repeated to close the outline; a single pixel needs no closing.
	if (pts.size() > 1)
		pts.push_back(pts.front());
	pts = detail::ramer(pts, tolerance);
	HTuple r, c;
	for (const auto& p : pts) {
		r.PushL(Hlong(p.row));
		c.PushL(Hlong(p.col));
	}
	if (rows)
		*rows = r;
	if (columns)
		*columns = c;
}

HRegion HRegion::Union1() const
{
	// The result is one region in every case, also when this object has no items.
	return HRegion(detail::make_region(all_runs(*this, "union1")));
}

HRegion HRegion::Union2(const HRegion& other) const
{
	return each_with_union(*this, other, "union2", detail::runs_union);
}

HRegion HRegion::Intersection(const HRegion& other) const
{
	return each_with_union(*this, other, "intersection", detail::runs_intersection);
}

HRegion HRegion::Difference(const HRegion& other) const
{
	return each_with_union(*this, other, "difference", detail::runs_difference);
}

HRegion HRegion::Connection() const
{
	// Regions that overlap are merged before the split, so the components need not correspond to
	// the input regions. The neighborhood system parameter decides whether diagonal contact
	// connects pixels.
	return HRegion(detail::make_regions(
		detail::runs_components(all_runs(*this, "connection"), detail::neighborhood())));
}

HRegion HRegion::ConnectAndHoles(HRegion* holes) const
{
	// This is a copy of the runs, so the result is still right if holes points to this object
	// itself.
	Runs all = all_runs(*this, "connect_and_holes");
	// Read once, so holes and components follow the same setting even if another thread changes it
	// in between.
	int n = detail::neighborhood();
	if (holes)
		*holes = HRegion(detail::make_regions(detail::runs_holes(all, n)));
	return HRegion(detail::make_regions(detail::runs_components(all, n)));
}

HRegion HRegion::FillUp() const
{
	std::vector<Runs> out;
	for (const ItemPtr& p : items_) {
		Runs r = detail::as_region(p, "fill_up").runs;
		// The holes are determined once, from the unfilled region, before the loop starts adding
		// them to r. Each region is filled on its own, so gaps between different regions stay
		// open.
		for (const Runs& h : detail::runs_holes(r, detail::neighborhood()))
			r = detail::runs_union(r, h);
		out.push_back(std::move(r));
	}
	return HRegion(detail::make_regions(std::move(out)));
}

HTuple HRegion::Area() const
{
	HTuple a;
	for (const ItemPtr& p : items_)
		a.PushL(Hlong(detail::runs_area(detail::as_region(p, "area").runs)));
	return a;
}

HTuple HRegion::AreaCenter(HTuple* row, HTuple* column) const
{
	HTuple a, r, c;
	for (const ItemPtr& p : items_) {
		const Runs& runs = detail::as_region(p, "area_center").runs;
		double n = 0, sr = 0, sc = 0;
		for (const Run& x : runs) {
			// Computed in double because the length of a very wide run could overflow 32 bits.
			double len = double(x.ce) - x.cb + 1;
			n += len;
			sr += len * x.row;
			// A run's columns add up to its length times its middle column: columns 2 to 4 give 3
			// * 3 = 9, the same as 2 + 3 + 4.
			sc += len * (double(x.cb) + x.ce) / 2.0;
		}
		a.PushL(Hlong(n));
		// An empty region has no center and reports 0, 0 along with area 0.
		r.PushD(n > 0 ? sr / n : 0.0);
		c.PushD(n > 0 ? sc / n : 0.0);
	}
	if (row)
		*row = r;
	if (column)
		*column = c;
	return a;
}

Hlong HRegion::AreaCenter(double* row, double* column) const
{
	// Ensures exactly one region, so the element 0 reads below are valid.
	detail::single(*this, "area_center");
	HTuple r, c;
	HTuple a = AreaCenter(&r, &c);
	if (row)
		*row = r[0].D();
	if (column)
		*column = c[0].D();
	return a[0].L();
}

void HRegion::SmallestRectangle1(HTuple* row1, HTuple* column1, HTuple* row2, HTuple* column2) const
{
	std::vector<Hlong> r1, c1, r2, c2;
	for (const ItemPtr& p : items_) {
		const Runs& runs = detail::as_region(p, "smallest_rectangle1").runs;
		// The corners 0, 0, -1, -1 make width and height come out as 0 when SelectShape computes
		// last - first + 1.
		if (runs.empty()) {
			r1.push_back(0);
			c1.push_back(0);
			r2.push_back(-1);
			c2.push_back(-1);
			continue;
		}
		int32_t cmin = runs[0].cb, cmax = runs[0].ce;
		for (const Run& x : runs) {
			cmin = std::min(cmin, x.cb);
			cmax = std::max(cmax, x.ce);
		}
		// Runs are ordered by row, so the first and last give the row limits, while the column
		// limits need the full scan above.
		r1.push_back(runs.front().row);
		c1.push_back(cmin);
		r2.push_back(runs.back().row);
		c2.push_back(cmax);
	}
	if (row1)
		*row1 = ints(r1);
	if (column1)
		*column1 = ints(c1);
	if (row2)
		*row2 = ints(r2);
	if (column2)
		*column2 = ints(c2);
}

HRegion HRegion::SelectShape(const char* feature, const char* operation, double min, double max) const
{
	std::string f = feature ? feature : "";
	std::string op = operation ? operation : "and";
	// With only one feature there is nothing to combine, so both words give the same result; other
	// words are rejected, and null counts as "and".
	if (op != "and" && op != "or")
		raise("select_shape", "operation must be \"and\" or \"or\"", H_ERR_VALUE);
	HTuple area, row, col, r1, c1, r2, c2;
	area = AreaCenter(&row, &col);
	// Both calls return one entry per object, so index i refers to the same region in every tuple
	// and in items_.
	SmallestRectangle1(&r1, &c1, &r2, &c2);
	std::vector<ItemPtr> keep;
	for (Hlong i = 0; i < CountObj(); i++) {
		double v;
		if (f == "area")
			v = double(area[i].L());
		else if (f == "row")
			v = row[i].D();
		else if (f == "column")
			v = col[i].D();
		else if (f == "width")
			v = double(c2[i].L() - c1[i].L() + 1);
		else if (f == "height")
			v = double(r2[i].L() - r1[i].L() + 1);
		else
			raise("select_shape", "feature '" + f + "' not supported", H_ERR_VALUE);
		// Both limits are inclusive. Kept regions share their items with this object and stay in
		// order.
		if (v >= min && v <= max)
			keep.push_back(items_[size_t(i)]);
	}
	return HRegion(HObject(std::move(keep)));
}

HSerializedItem HRegion::SerializeRegion() const
{
	require_class("region", "serialize_region");
	return SerializeObject();
}

void HRegion::DeserializeRegion(const HSerializedItem& item)
{
	auto [p, n] = detail::item_bytes(item, "deserialize_region");
	*this = HRegion(detail::decode_object(p, n, "deserialize_region"));
}

void HRegion::ReadRegion(const char* file)
{
	std::vector<uint8_t> bytes = detail::read_file(detail::with_extension(file), "read_region");
	HObject o = detail::decode_object(bytes.data(), bytes.size(), "read_region");
	// Checked before the HRegion constructor does the same, so that the error names read_region.
	// This region is replaced only afterwards.
	for (const ItemPtr& p : o.Items())
		if (p->cls != detail::ItemClass::Region)
			raise("read_region", "file holds objects other than regions", H_ERR_TYPE);
	*this = HRegion(o);
}

void HRegion::WriteRegion(const char* file) const
{
	// Must come before the write, which truncates an existing file as soon as it opens it.
	require_class("region", "write_region");
	detail::write_file(detail::with_extension(file), detail::encode_object(*this), "write_region");
}

} // namespace HalconCpp
