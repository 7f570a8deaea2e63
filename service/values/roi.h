// A region of interest: an Iconic list (read from a function's region file
// or set by the configuration tool) and a name, for a region read from a
// file the file's path without its extension.
#ifndef VISION_ROI_H
#define VISION_ROI_H

#include <cstdint>
#include <iosfwd>
#include <string>

#include <boost/filesystem/path.hpp>
#include <nlohmann/json.hpp>

#include "iconic.h"

struct ROI : public Iconic {
	std::string name;
};

// The ROI of a HALCON region file: the path's ".hobj" form is read, one
// entry per region; a missing file gives an ROI without entries. Other
// file-system and HALCON errors pass to the caller.
ROI read_roi_hobj(const boost::filesystem::path& path);

// [] when the filled regions cover nothing, else [[one region object per
// region, in entry and object order]]; out is unchanged on errors.
void roi2json(nlohmann::json& out, const Iconic& roi);

// The bounds of what one ROI request (its JSON form, entries of per-object
// objects) makes the runtime build, store and send.
namespace roi_bound {

// Runs of the regions a request makes, read or filled: the reply lists
// every run twice (the region and its offset form), some 40 bytes a run.
constexpr uint64_t runs = uint64_t(1) << 20;
// Points of one contour or polygon, also of a region given for one (its
// border): the polygon approximation takes up to points squared steps, and
// filling takes rows times points.
constexpr uint64_t polygon_points = uint64_t(1) << 13;
// Steps of the whole request: values read, rows times edges filled, border
// pixels traced, runs combined, listed and stored.
constexpr uint64_t work = uint64_t(1) << 24;

} // namespace roi_bound

// Refuses (BadJSON, "region too large: ...") a request whose regions would
// pass a bound of roi_bound, from the request alone and before any region is
// built; other shape errors are left to Iconic::from_json.
void check_roi_request(const nlohmann::json& roi);

// "(ROI)": the content is not written.
std::ostream& operator<<(std::ostream& os, const ROI& roi);

#endif
