// An ordered list of HALCON regions, XLD contours and XLD polygons (each
// entry an object tuple of one kind), with the forms the runtime needs: JSON
// for the websocket, text for messages, regions for procedures, and a test
// whether the regions cover any pixel of the image.
//
// JSON form: an array with one element per entry, each an array of the
// per-object forms of that entry's objects:
//   region   {"type": "region", "format": "region_rle", "y": [..], "x1": [..], "x2": [..]}
//   contour  {"type": "xld_cont", "format": "xld_cont", "x": [..], "y": [..]}
//   polygon  {"type": "xld_poly", "format": "xld_poly", "x": [..], "y": [..]}
// Read entries may also give a region as points ("format": "region", "x",
// "y") and may add to or remove from the area built so far ("operation":
// "add" or "remove").
#ifndef VISION_ICONIC_H
#define VISION_ICONIC_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <nlohmann/json.hpp>

#include "HalconCpp.h"
#include "online_vsm.h"

class Iconic {
public:
	// An object of a class other than region, XLD contour or XLD polygon.
	class UnknownIconic : public std::runtime_error {
	public:
		explicit UnknownIconic(const std::string& text) : std::runtime_error(text) {}
	};

	// An added or removed area with several parts or with holes, in a list
	// whose kind cannot hold that.
	class EmptyIntersection : public std::runtime_error {
	public:
		explicit EmptyIntersection(const std::string& text) : std::runtime_error(text) {}
	};

	// A JSON writer would exceed the point limit it was given.
	struct Threshold {
		Threshold(uint32_t limit, uint32_t count) : limit(limit), count(count) {}
		uint32_t limit;
		uint32_t count;
	};

	Iconic() = default;
	// One entry holding the given object tuple.
	explicit Iconic(const HalconCpp::HObject& objects);

	// Appends o as a new entry of the kind its (first) class names;
	// UnknownIconic for another class.
	void insert_object(const HalconCpp::HObject& o);

	nlohmann::json to_json() const;
	// Appends one entry built from a JSON array of per-object objects. A
	// malformed entry (also one HALCON refuses) raises BadJSON, other shape
	// errors std::runtime_error, the JSON library's type errors or
	// std::out_of_range; the list is changed only on success.
	void from_json(const nlohmann::json& j);

	// Entry i as regions; mode "filled" or "margin".
	HalconCpp::HRegion region(size_t i, const char* mode) const;
	// The filled regions of all entries in entry order, one region per
	// object (not merged).
	HalconCpp::HRegion filled_regions() const;
	// True when the objects cover no pixel; with a configuration of non-zero
	// imageWidth and imageHeight only pixels inside the image count.
	bool empty_in_image(const ipsm_acq_config_v100* config) const;

	std::ostream& operator<<(std::ostream& os) const;

	size_t size() const { return _objects.size(); }
	bool empty() const { return _objects.empty(); }
	const std::vector<HalconCpp::HObject>& objects() const { return _objects; }
	void clear() { _objects.clear(); }

	// Writers of one object's JSON form. With a limit and a counter, a
	// point count that would take the counter past the limit throws
	// Threshold; with a counter the points are added to it.
	static nlohmann::json region2json(const HalconCpp::HRegion& region);
	static nlohmann::json cont2json(const HalconCpp::HXLDCont& contour,
					boost::optional<uint32_t> limit = boost::none,
					uint32_t* counter = nullptr);
	static nlohmann::json poly2json(const HalconCpp::HXLDPoly& polygon,
					boost::optional<uint32_t> limit = boost::none,
					uint32_t* counter = nullptr);

	// Readers of one per-object JSON object.
	static HalconCpp::HRegion single_region_from_json(const nlohmann::json& j);
	static HalconCpp::HXLDCont single_contours_from_json(const nlohmann::json& j);
	static HalconCpp::HXLDPoly single_poly_from_json(const nlohmann::json& j);

	// Text forms of one object.
	static void formatted_out(std::ostream& os, const HalconCpp::HRegion& region);
	static void formatted_out(std::ostream& os, const HalconCpp::HXLDCont& contour);
	static void formatted_out(std::ostream& os, const HalconCpp::HXLDPoly& polygon);

	// When set, the text form lists every object's coordinates.
	bool details = false;

private:
	std::vector<HalconCpp::HObject> _objects;
};

std::ostream& operator<<(std::ostream& os, const Iconic& iconic);
// JSON assignment hook: stores Iconic::to_json.
void to_json(nlohmann::json& j, const Iconic& iconic);

#endif
