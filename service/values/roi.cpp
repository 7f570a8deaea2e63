#include "roi.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include <boost/filesystem/operations.hpp>

#include "bad_json.h"

using HalconCpp::Hlong;
using HalconCpp::HRegion;
using HalconCpp::HTuple;
using json = nlohmann::json;

namespace {

// Coordinates past this are refused when the region is read; here they are
// only clamped, so that the estimates stay finite.
constexpr double coordinate_clamp = double(1 << 17);
// Steps costed for each point of a polygon approximation or a traced
// border: the approximation splits a line of n points about log2(n) times.
constexpr uint64_t steps_per_point = 64;

[[noreturn]] void refuse(const std::string& what)
{
	throw BadJSON("region too large: " + what);
}

std::string text_member(const json& e, const char* key, const std::string& fallback)
{
	const auto it = e.find(key);
	return it != e.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A coordinate array of an object; empty when missing or not an array.
const json& array_member(const json& e, const char* key)
{
	static const json none = json::array();
	const auto it = e.find(key);
	return it != e.end() && it->is_array() ? *it : none;
}

double coordinate(const json& v)
{
	if (!v.is_number())
		return 0;
	const double d = v.get<double>();
	if (std::isnan(d))
		return 0;
	return std::max(-coordinate_clamp, std::min(coordinate_clamp, d));
}

bool is_region(const std::string& kind)
{
	return kind == "region" || kind == "region_rle";
}

// A closed contour of points as filling it costs: rows it spans, rows its
// edges cross (each crossing starts or ends at most one run) and the pixels
// of its outline.
struct Outline {
	uint64_t rows = 0;
	uint64_t crossings = 0;
	uint64_t pixels = 0;
};

Outline outline_of(const json& xs, const json& ys)
{
	Outline o;
	const size_t n = std::min(xs.size(), ys.size());
	if (n == 0)
		return o;
	double low = coordinate(ys[0]), high = low;
	for (size_t i = 0; i < n; i++) {
		const double y0 = coordinate(ys[i]), x0 = coordinate(xs[i]);
		const double y1 = coordinate(ys[(i + 1) % n]), x1 = coordinate(xs[(i + 1) % n]);
		low = std::min(low, y0);
		high = std::max(high, y0);
		const double dy = std::fabs(y1 - y0), dx = std::fabs(x1 - x0);
		o.crossings += uint64_t(std::ceil(dy)) + 1;
		o.pixels += uint64_t(std::ceil(std::max(dx, dy))) + 1;
	}
	o.rows = uint64_t(std::max(0.0, std::floor(high) - std::ceil(low) + 1));
	return o;
}

// What one per-object object makes: runs of its region form, steps to read
// and convert it, and steps to fill its contour form once more.
struct ObjectCost {
	uint64_t runs = 0;
	uint64_t work = 0;
	uint64_t fill = 0;
};

// A contour or polygon of n points: read, approximated, filled as a region.
ObjectCost contour_cost(uint64_t points, const Outline& o)
{
	if (points > roi_bound::polygon_points)
		refuse("more than " + std::to_string(roi_bound::polygon_points) + " points in a contour or polygon");
	ObjectCost c;
	c.fill = o.rows * points + o.pixels;
	c.runs = o.crossings + o.crossings / 2 + 1;
	c.work = points * steps_per_point + c.fill;
	return c;
}

// A region given as runs or points; for a contour or polygon its border is
// traced and approximated, then filled like one.
ObjectCost region_cost(const json& e, const std::string& type, const std::string& format)
{
	const bool runs = format == "region_rle";
	const json& ys = array_member(e, "y");
	const uint64_t n = runs ? std::max({ys.size(), array_member(e, "x1").size(), array_member(e, "x2").size()})
				: std::max(ys.size(), array_member(e, "x").size());
	ObjectCost c;
	c.runs = n;
	c.work = n;
	if (is_region(type))
		return c;
	uint64_t area = n;
	double low = 0, high = 0;
	if (runs) {
		const json &x1 = array_member(e, "x1"), &x2 = array_member(e, "x2");
		area = 0;
		for (size_t i = 0; i < std::min(x1.size(), x2.size()); i++)
			area += uint64_t(std::max(0.0, coordinate(x2[i]) - coordinate(x1[i]) + 1));
	}
	for (size_t i = 0; i < ys.size(); i++) {
		low = i ? std::min(low, coordinate(ys[i])) : coordinate(ys[i]);
		high = i ? std::max(high, coordinate(ys[i])) : coordinate(ys[i]);
	}
	const uint64_t border = 2 * area + 2 * n + 8;
	if (border > roi_bound::polygon_points)
		refuse("more than " + std::to_string(roi_bound::polygon_points) +
		       " border points in a region given for a contour or polygon");
	const uint64_t rows = ys.empty() ? 0 : uint64_t(high - low + 1);
	c.fill = rows * border + border;
	c.runs += 2 * border;
	c.work += border * steps_per_point + c.fill;
	return c;
}

class RequestCost {
public:
	// One entry: its objects read, converted to the entry's kind and to
	// regions, and combined as Iconic::from_json combines them.
	void entry(const json& objects)
	{
		add_work(1);
		if (!objects.is_array() || objects.empty() || !objects.front().is_object())
			return;
		const std::string kind = text_member(objects.front(), "type", "region");
		uint64_t area = 0, plain = 0, plain_fill = 0;
		for (const json& e : objects) {
			add_work(1);
			if (!e.is_object())
				return;
			const std::string type = text_member(e, "type", "region");
			const std::string format = text_member(e, "format", type);
			const ObjectCost c = is_region(format) ? region_cost(e, type, format)
							       : contour_cost(std::min(array_member(e, "x").size(),
										       array_member(e, "y").size()),
									      outline_of(array_member(e, "x"),
											 array_member(e, "y")));
			add_runs(c.runs);
			add_work(c.work);
			if (e.contains("operation")) {
				// the area so far combined with the object, then split
				// into parts and holes
				add_work(3 * (area + c.runs));
			} else {
				// every plain object so far converted again
				plain++;
				plain_fill += c.fill;
				add_work(is_region(kind) ? plain : plain_fill);
			}
			area += c.runs;
		}
		// filled again to test the image, to list the region and to
		// offset it
		add_work(3 * plain_fill);
	}

	// The regions tested against the image, stored, and listed twice.
	void finish() { add_work(4 * runs_); }

private:
	void add_runs(uint64_t n)
	{
		runs_ += n;
		if (runs_ > roi_bound::runs)
			refuse("more than " + std::to_string(roi_bound::runs) + " runs");
	}

	void add_work(uint64_t n)
	{
		work_ += n;
		if (work_ > roi_bound::work)
			refuse("more than " + std::to_string(roi_bound::work) + " steps");
	}

	uint64_t runs_ = 0;
	uint64_t work_ = 0;
};

} // namespace

ROI read_roi_hobj(const boost::filesystem::path& path)
{
	boost::filesystem::path stem = path;
	stem.replace_extension();
	ROI roi;
	roi.name = stem.string();

	boost::filesystem::path file = stem;
	file += ".hobj";
	if (!boost::filesystem::exists(boost::filesystem::status(file)))
		return roi;

	// Regions reaching past an image are kept whole.
	HalconCpp::SetSystem("clip_region", "false");
	HRegion regions;
	regions.ReadRegion(file.string().c_str());
	for (Hlong i = 1; i <= regions.CountObj(); i++)
		roi.insert_object(regions.SelectObj(i));
	return roi;
}

void roi2json(json& out, const Iconic& roi)
{
	const HRegion regions = roi.filled_regions();
	json result = json::array();
	if (regions.CountObj() > 0) {
		const HTuple areas = regions.Area();
		int64_t total = 0;
		for (Hlong i = 0; i < areas.Length(); i++)
			total += areas[i].L();
		if (total != 0) {
			json inner = json::array();
			for (Hlong i = 1; i <= regions.CountObj(); i++)
				inner.push_back(Iconic::region2json(regions.SelectObj(i)));
			result.push_back(std::move(inner));
		}
	}
	out = std::move(result);
}

std::ostream& operator<<(std::ostream& os, const ROI&)
{
	return os << "(ROI)";
}

void check_roi_request(const json& roi)
{
	if (!roi.is_array())
		return;
	RequestCost cost;
	for (const json& entry : roi)
		cost.entry(entry);
	cost.finish();
}
