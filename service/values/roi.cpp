#include "roi.h"

#include <ostream>

#include <boost/filesystem/operations.hpp>

using HalconCpp::Hlong;
using HalconCpp::HRegion;
using HalconCpp::HTuple;
using json = nlohmann::json;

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
