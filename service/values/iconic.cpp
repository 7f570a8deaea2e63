/*
 * Keeps lists of HALCON object tuples, writes them as JSON, text or regions, and reads them back
 * from JSON. Tables of small functions drive the conversions: an element's format picks its
 * reader, format and type together pick the converter, and an object's HALCON class picks its
 * writer. Iconic::from_json builds an entry in local tuples and appends it as its last step.
 * HALCON takes rows before columns and counts objects from 1, while the JSON speaks of x and y and
 * tuple elements count from 0, so the order of arguments and the index offsets matter throughout.
 */
#include "iconic.h"

#include <functional>
#include <map>
#include <ostream>
#include <sstream>

#include "bad_json.h"
#include "json_numbers.h"

using HalconCpp::HException;
using HalconCpp::Hlong;
using HalconCpp::HObject;
using HalconCpp::HRegion;
using HalconCpp::HTuple;
using HalconCpp::HXLDCont;
using HalconCpp::HXLDPoly;
using json = nlohmann::json;

namespace {

// Tolerance of the polygon approximations between the kinds.
constexpr double polygon_tolerance = 0.1;

// Coordinates read from JSON lie within this distance of the image origin:
// twice the largest image side, so regions may reach well past an image,
// but a few points cannot span millions of rows whose filling would
// exhaust the camera's memory.
constexpr int32_t coordinate_limit = 1 << 17;

using MakeEmpty = HObject (*)();
using Reader = HObject (*)(const json&);
using Converter = HObject (*)(const HObject&);
using Writer = json (*)(const HObject&);

HObject empty_object()
{
	HObject o;
	// A tuple of zero objects, which ConcatObj can extend; this differs from one region without
	// pixels, which counts as an object.
	o.GenEmptyObj();
	return o;
}

// A conversion to the kind an object already has: still checked, so a
// plain accumulator that gathered elements of another kind is refused here
// instead of making an entry that no region or writer can take.
HObject as_regions(const HObject& o)
{
	return HRegion(o);
}

HObject as_contours(const HObject& o)
{
	return HXLDCont(o);
}

HObject as_polygons(const HObject& o)
{
	return HXLDPoly(o);
}

// GetRegionPolygon takes one region at a time, so the tuple is walked by its index from 1 and the
// contours are gathered in the same order.
HObject contours_from_regions(const HObject& source)
{
	HObject out = empty_object();
	HRegion regions(source);
	for (Hlong i = 1; i <= regions.CountObj(); i++) {
		HTuple rows, columns;
		regions.SelectObj(i).GetRegionPolygon(polygon_tolerance, &rows, &columns);
		out = out.ConcatObj(HXLDCont(rows, columns));
	}
	return out;
}

HObject contours_from_polygons(const HObject& source)
{
	HObject out = empty_object();
	HXLDPoly polygons(source);
	for (Hlong i = 1; i <= polygons.CountObj(); i++) {
		HTuple rows, columns, lengths, angles;
		polygons.SelectObj(i).GetPolygonXld(&rows, &columns, &lengths, &angles);
		out = out.ConcatObj(HXLDCont(rows, columns));
	}
	return out;
}

HObject region_from_contours(const HObject& o)
{
	return HXLDCont(o).GenRegionContourXld("filled");
}

HObject polygons_from_contours(const HObject& o)
{
	return HXLDCont(o).GenPolygonsXld("ramer", polygon_tolerance);
}

HObject polygons_from_regions(const HObject& source)
{
	return polygons_from_contours(contours_from_regions(source));
}

HObject region_from_polygons(const HObject& o)
{
	return HXLDPoly(o).GenRegionPolygonXld("filled");
}

HObject read_region(const json& j)
{
	return Iconic::single_region_from_json(j);
}

HObject read_contour(const json& j)
{
	return Iconic::single_contours_from_json(j);
}

HObject read_polygon(const json& j)
{
	return Iconic::single_poly_from_json(j);
}

json write_region(const HObject& o)
{
	return Iconic::region2json(HRegion(o));
}

// cont2json has two more parameters than Writer allows; left at their defaults here, they switch
// point counting off.
json write_contour(const HObject& o)
{
	return Iconic::cont2json(HXLDCont(o));
}

json write_polygon(const HObject& o)
{
	return Iconic::poly2json(HXLDPoly(o));
}

// The kind tables: built once, constant afterwards. The functions are
// named by their address: on the camera's processor (Thumb code) a
// function's address is odd, and binding a reference to the function
// itself trips the alignment check of the undefined-behaviour sanitizer.
const std::map<std::string, MakeEmpty>& empty_objects()
{
	static const std::map<std::string, MakeEmpty> table = {
		{"region", &empty_object},
		{"region_rle", &empty_object},
		{"xld_cont", &empty_object},
		{"xld_poly", &empty_object},
	};
	return table;
}

const std::map<std::string, Reader>& readers()
{
	static const std::map<std::string, Reader> table = {
		{"region", &read_region},
		{"region_rle", &read_region},
		{"xld_cont", &read_contour},
		{"xld_poly", &read_polygon},
	};
	return table;
}

const std::map<std::string, std::map<std::string, Converter>>& converters()
{
	static const std::map<std::string, Converter> from_region = {
		{"region", &as_regions},
		{"xld_cont", &contours_from_regions},
		{"xld_poly", &polygons_from_regions},
	};
	// The outer key is the format that was read, the inner key the type wanted: format
	// "region_rle" with type "xld_cont" gives contours_from_regions. Every row needs a "region"
	// member, as from_json asks for it to work on areas.
	static const std::map<std::string, std::map<std::string, Converter>> table = {
		{"region", from_region},
		{"region_rle", from_region},
		{"xld_cont", {{"region", &region_from_contours}, {"xld_cont", &as_contours},
			      {"xld_poly", &polygons_from_contours}}},
		{"xld_poly", {{"region", &region_from_polygons}, {"xld_cont", &contours_from_polygons},
			      {"xld_poly", &as_polygons}}},
	};
	return table;
}

const std::map<std::string, Writer>& writers()
{
	// Keyed by HALCON class rather than by JSON format, hence no "region_rle"; region2json writes
	// that format for class "region".
	static const std::map<std::string, Writer> table = {
		{"region", &write_region},
		{"xld_cont", &write_contour},
		{"xld_poly", &write_polygon},
	};
	return table;
}

std::string class_of(const HObject& o, Hlong index)
{
	return o.GetObjClass()[index].S().Text();
}

// The coordinate array key of a per-object JSON object: a missing member
// is a malformed object; a member that is no array raises the JSON
// library's type error.
const json& coordinates(const json& j, const char* key, const std::string& format)
{
	auto it = j.find(key);
	if (it == j.end())
		throw BadJSON(format + " object without '" + key + "'");
	if (!it->is_array())
		(void)it->get<json::array_t>();
	return *it;
}

void require_same_length(const json& a, const json& b, const std::string& format)
{
	// Coordinates are paired by index, so this must come before they reach HALCON.
	if (a.size() != b.size())
		throw BadJSON(format + " object with coordinate arrays of different lengths");
}

template <class T>
T within_limit(T v)
{
	// Written as a negated range so that NaN, which fails both comparisons, is refused too. The
	// limits themselves pass: 131072 is accepted, 131073 is not.
	if (!(v >= -coordinate_limit && v <= coordinate_limit))
		throw BadJSON("coordinate " + std::to_string(v) + " outside -" +
			      std::to_string(coordinate_limit) + ".." + std::to_string(coordinate_limit));
	return v;
}

HTuple integers(const json& values)
{
	std::vector<Hlong> v;
	v.reserve(values.size());
	for (const json& e : values)
		v.push_back(within_limit(json_halcon_integer(e)));
	return HTuple(v.data(), static_cast<Hlong>(v.size()));
}

HTuple reals(const json& values)
{
	std::vector<double> v;
	v.reserve(values.size());
	for (const json& e : values)
		v.push_back(within_limit(e.get<double>()));
	return HTuple(v.data(), static_cast<Hlong>(v.size()));
}

json integer_array(const HTuple& t)
{
	json a = json::array();
	for (Hlong i = 0; i < t.Length(); i++)
		a.push_back(t[i].L());
	return a;
}

json real_array(const HTuple& t)
{
	json a = json::array();
	for (Hlong i = 0; i < t.Length(); i++)
		a.push_back(t[i].D());
	return a;
}

void count_points(size_t n, const boost::optional<uint32_t>& limit, uint32_t* counter)
{
	if (!counter)
		return;
	// Summed in 64 bits, so that a count near the top of uint32_t cannot wrap below the limit.
	// With limit 1000 and counter 990, 10 points give 1000 and pass, while 20 give 1010 and throw,
	// leaving the counter at 990.
	uint64_t total = uint64_t(*counter) + n;
	if (limit && total > *limit)
		throw Iconic::Threshold(*limit, static_cast<uint32_t>(total));
	*counter = static_cast<uint32_t>(total);
}

json xld_object(const char* kind, const HTuple& rows, const HTuple& columns)
{
	return json{{"type", kind}, {"format", kind}, {"x", real_array(columns)}, {"y", real_array(rows)}};
}

HXLDCont contour_from_json(const json& j, const std::string& format)
{
	const json& x = coordinates(j, "x", format);
	const json& y = coordinates(j, "y", format);
	require_same_length(x, y, format);
	return HXLDCont(reals(y), reals(x));
}

std::string type_of(const json& j)
{
	// Without "type" an element is a region, and format_of falls back to the type: {"x": [3], "y":
	// [5]} is thus read as the single point at row 5, column 3.
	return j.value("type", std::string("region"));
}

std::string format_of(const json& j, const std::string& type)
{
	return j.value("format", type);
}

} // namespace

Iconic::Iconic(const HObject& objects)
{
	_objects.push_back(objects);
}

void Iconic::insert_object(const HObject& o)
{
	const std::string cls = class_of(o, 0);
	if (cls == "region")
		_objects.push_back(HRegion(o));
	else if (cls == "xld_cont")
		_objects.push_back(HXLDCont(o));
	else if (cls == "xld_poly")
		_objects.push_back(HXLDPoly(o));
	else
		throw UnknownIconic("don't know how to handle type " + cls);
}

json Iconic::to_json() const
{
	json out = json::array();
	for (const HObject& entry : _objects) {
		json inner = json::array();
		// One class name per object, so each object picks its own writer; tuple elements count
		// from 0, hence i - 1 below.
		const HTuple classes = entry.GetObjClass();
		for (Hlong i = 1; i <= entry.CountObj(); i++)
			inner.push_back(writers().at(classes[i - 1].S().Text())(entry.SelectObj(i)));
		out.push_back(std::move(inner));
	}
	return out;
}

void Iconic::from_json(const json& j)
{
	// These shape checks stand before the try block and raise std::runtime_error; only HALCON's
	// own exceptions are turned into BadJSON below.
	if (!j.is_array())
		throw std::runtime_error("bad representation of an iconic object tuple (outer)");
	if (j.empty())
		throw std::runtime_error("bad (empty) representation of an iconic object tuple (type impossible to know)");
	for (const json& e : j)
		if (!e.is_object())
			throw std::runtime_error("bad representation of an iconic object tuple (inner)");

	try {
		// The first element's type names the kind of the whole entry: it decides how plain is read
		// back as regions and whether operations may leave several parts or holes.
		const std::string kind = type_of(j.front());
		HObject plain = empty_objects().at(kind)();
		// plain gathers the elements in their own type, area the same shapes as regions, on which
		// the operations work.
		HObject area = empty_objects().at("region")();
		bool area_used = false;

		for (const json& e : j) {
			const std::string type = type_of(e);
			const std::string format = format_of(e, type);
			const HObject o = readers().at(format)(e);
			// The conversion runs for operation elements too, so a bad combination of format and
			// type is refused even where as_type is not used.
			const HObject as_type = converters().at(format).at(type)(o);
			const HObject as_region = converters().at(format).at("region")(o);

			if (!e.contains("operation")) {
				// A plain element replaces whatever the area held.
				plain = plain.ConcatObj(as_type);
				// Converted from the whole of plain, so area again has its objects in their order
				// and a following operation finds the newest one at the end.
				area = converters().at(kind).at("region")(plain);
				continue;
			}

			const std::string operation = e["operation"].get<std::string>();
			// An operation works on the last region alone: after plain elements A and B, "remove"
			// with C finds n = 2 and leaves A and B without C.
			const Hlong n = area.CountObj();
			const HObject last = n ? area.SelectObj(n) : empty_objects().at("region")();
			HObject result;
			if (operation == "remove")
				result = n ? HObject(HRegion(last).Difference(HRegion(as_region)))
					   : empty_objects().at("region")();
			else if (operation == "add")
				result = n ? HObject(HRegion(last).Union2(HRegion(as_region))) : as_region;
			else
				throw std::runtime_error("unknown operation '" + operation + "'");

			// Removing from an empty area gives zero objects; then there is nothing to check, and
			// area_used stays as it was.
			if (result.CountObj() >= 1) {
				HRegion holes;
				HRegion parts = HRegion(result).ConnectAndHoles(&holes);
				// A contour or polygon is one outline: cutting the middle out of a square leaves a
				// hole, which is refused for those kinds but kept for "region".
				if ((parts.CountObj() > 1 || holes.CountObj() >= 1) && kind != "region") {
					Iconic operand;
					operand.insert_object(as_region);
					std::ostringstream text;
					text << Iconic(last) << " '" << operation << "'(" << operand
					     << ") results in " << Iconic(result)
					     << " which has multiple disparate surfaces or a hole.";
					throw EmptyIntersection(text.str());
				}
				area_used = true;
			}
			// Index n is the last object, as HALCON counts from 1; on an empty area a result, if
			// there is one, becomes the first object.
			area = n ? area.ReplaceObj(result, HTuple(n)) : area.ConcatObj(result);
		}
		// The list changes here and nowhere earlier, so a failure above leaves it as it was. Once
		// an operation has produced a result, the entry holds regions even if the kind was a
		// contour, and to_json then writes it as "region_rle".
		_objects.push_back(area_used ? area : plain);
	} catch (const HException& e) {
		// HALCON refused the entry: malformed input, reported as such.
		throw BadJSON(std::string("HException: ") + e.ErrorMessage().Text() + ";" +
			      e.ProcName().Text());
	}
}

HRegion Iconic::region(size_t i, const char* mode) const
{
	// A null mode becomes an empty string and is refused like other unknown modes, before i is
	// looked at.
	const std::string m = mode ? mode : "";
	if (m != "filled" && m != "margin")
		throw std::logic_error("Iconic::region(): mode must be \"filled\" or \"margin\"");
	const HObject& entry = _objects.at(i);
	// An empty tuple has no first object whose class could be read, so it is answered here.
	if (entry.CountObj() == 0)
		return HRegion(empty_objects().at("region")());

	const std::string cls = class_of(entry, 0);
	if (cls == "region")
		return HRegion(entry);
	if (cls == "xld_cont")
		return HXLDCont(entry).GenRegionContourXld(mode);
	if (cls == "xld_poly")
		return HXLDPoly(entry).GenRegionPolygonXld(mode);
	throw UnknownIconic("requested impossible region");
}

HRegion Iconic::filled_regions() const
{
	HObject all = empty_objects().at("region")();
	for (size_t i = 0; i < _objects.size(); i++)
		all = all.ConcatObj(region(i, "filled"));
	return HRegion(all);
}

bool Iconic::empty_in_image(const ipsm_acq_config_v100* config) const
{
	if (_objects.empty())
		return true;
	HRegion regions = filled_regions();
	// The rectangle's corners belong to it, so an image of 640 x 480 gives columns 0..639 and rows
	// 0..479. A side of 0 would give the corner -1, so such a configuration does not clip.
	if (config && config->imageWidth && config->imageHeight)
		regions = regions.Intersection(
			HRegion(0, 0, config->imageHeight - 1.0, config->imageWidth - 1.0));
	// The areas answer whether any pixel is left, for any number of
	// regions, without listing every pixel.
	HTuple areas = regions.Area();
	for (Hlong i = 0; i < areas.Length(); i++)
		if (areas[i].L() > 0)
			return false;
	return true;
}

std::ostream& Iconic::operator<<(std::ostream& os) const
{
	os << "#{Iconic -";
	if (!_objects.empty()) {
		// Counts entries, not single HALCON objects. Two entries without details print "#{Iconic -
		// with 2 objects: []}", an empty list "#{Iconic -}".
		os << " with " << _objects.size() << " objects: [";
		if (details) {
			for (const HObject& entry : _objects) {
				for (Hlong i = 1; i <= entry.CountObj(); i++) {
					if (i > 1)
						os << ", ";
					const HObject o = entry.SelectObj(i);
					const std::string cls = class_of(o, 0);
					if (cls == "region")
						formatted_out(os, HRegion(o));
					else if (cls == "xld_cont")
						formatted_out(os, HXLDCont(o));
					else if (cls == "xld_poly")
						formatted_out(os, HXLDPoly(o));
					else
						os << "#HObject{" << cls << "}";
				}
			}
		}
		os << "]";
	}
	return os << "}";
}

json Iconic::region2json(const HRegion& region)
{
	HTuple rows, first, last;
	// Runs include both ends: row 5 with columns 2 to 4 becomes y [5], x1 [2], x2 [4].
	region.GetRegionRuns(&rows, &first, &last);
	return json{{"type", "region"}, {"format", "region_rle"}, {"y", integer_array(rows)},
		    {"x1", integer_array(first)}, {"x2", integer_array(last)}};
}

json Iconic::cont2json(const HXLDCont& contour, boost::optional<uint32_t> limit, uint32_t* counter)
{
	HTuple rows, columns;
	contour.GetContourXld(&rows, &columns);
	// Counted before the JSON is built, so a contour past the limit costs no arrays.
	count_points(static_cast<size_t>(rows.Length()), limit, counter);
	return xld_object("xld_cont", rows, columns);
}

json Iconic::poly2json(const HXLDPoly& polygon, boost::optional<uint32_t> limit, uint32_t* counter)
{
	HTuple rows, columns, lengths, angles;
	polygon.GetPolygonXld(&rows, &columns, &lengths, &angles);
	count_points(static_cast<size_t>(rows.Length()), limit, counter);
	return xld_object("xld_poly", rows, columns);
}

HRegion Iconic::single_region_from_json(const json& j)
{
	const std::string format = format_of(j, type_of(j));
	HRegion region;
	if (format == "region") {
		const json& x = coordinates(j, "x", format);
		const json& y = coordinates(j, "y", format);
		require_same_length(x, y, format);
		region.GenRegionPoints(integers(y), integers(x));
	} else if (format == "region_rle") {
		const json& y = coordinates(j, "y", format);
		const json& x1 = coordinates(j, "x1", format);
		const json& x2 = coordinates(j, "x2", format);
		require_same_length(y, x1, format);
		require_same_length(y, x2, format);
		region.GenRegionRuns(integers(y), integers(x1), integers(x2));
	} else {
		throw BadJSON("a region cannot be read from format '" + format + "'");
	}
	return region;
}

HXLDCont Iconic::single_contours_from_json(const json& j)
{
	const std::string format = format_of(j, type_of(j));
	if (format != "xld_cont")
		throw BadJSON("a contour cannot be read from format '" + format + "'");
	return contour_from_json(j, format);
}

HXLDPoly Iconic::single_poly_from_json(const json& j)
{
	const std::string format = format_of(j, type_of(j));
	if (format != "xld_poly")
		throw BadJSON("a polygon cannot be read from format '" + format + "'");
	// The points pass through the approximation again, so a point lying on the line between its
	// neighbours can drop out and the polygon may hold fewer points than the JSON.
	return contour_from_json(j, format).GenPolygonsXld("ramer", polygon_tolerance);
}

void Iconic::formatted_out(std::ostream& os, const HRegion& region)
{
	HTuple rows, first, last;
	region.GetRegionRuns(&rows, &first, &last);
	os << "#HRegion{" << "x1:" << first.ToString() << " x2:" << last.ToString() << " y:"
	   << rows.ToString() << "}";
}

void Iconic::formatted_out(std::ostream& os, const HXLDCont& contour)
{
	HTuple rows, columns;
	contour.GetContourXld(&rows, &columns);
	os << "#HXLDCont{" << "x:" << columns.ToString() << " y:" << rows.ToString() << "}";
}

void Iconic::formatted_out(std::ostream& os, const HXLDPoly& polygon)
{
	HTuple rows, columns, lengths, angles;
	polygon.GetPolygonXld(&rows, &columns, &lengths, &angles);
	os << "#HXLDPoly{" << "x:" << columns.ToString() << " y:" << rows.ToString() << "}";
}

std::ostream& operator<<(std::ostream& os, const Iconic& iconic)
{
	return iconic.operator<<(os);
}

void to_json(json& j, const Iconic& iconic)
{
	j = iconic.to_json();
}
