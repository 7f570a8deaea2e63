// A region of interest: an Iconic list (read from a function's region file
// or set by the configuration tool) and a name, for a region read from a
// file the file's path without its extension.
#ifndef VISION_ROI_H
#define VISION_ROI_H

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

// "(ROI)": the content is not written.
std::ostream& operator<<(std::ostream& os, const ROI& roi);

#endif
