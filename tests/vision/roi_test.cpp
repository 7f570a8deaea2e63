/*
 * Checks how regions get from a HALCON region file into an ROI and on to JSON. The cases start
 * from a path in a scratch directory or insert objects directly, then look at the ROI's entries,
 * its JSON or both. File and JSON round trips are compared by region runs, so regions count as
 * equal when they cover the same pixels.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "halcon_json.h"
#include "roi.h"
#include "scratch_dir.h"

using namespace HalconCpp;
using json = nlohmann::json;

namespace {

json json_of(const Iconic& roi)
{
	// Starts from a text that no expected result matches, so a roi2json that left its argument
	// alone would show up.
	json out = "unchanged";
	roi2json(out, roi);
	return out;
}

HRegion rect(double r1, double c1, double r2, double c2)
{
	return HRegion(r1, c1, r2, c2);
}

std::vector<HTuple> runs_of(const HRegion& r)
{
	HTuple row, cb, ce;
	r.GetRegionRuns(&row, &cb, &ce);
	return {row, cb, ce};
}

} // namespace

TEST(ROI, MissingRegionFileGivesAnROIWithoutEntries)
{
	ScratchDir dir;
	// No such file was written; the name is still the given path without its extension.
	ROI roi = read_roi_hobj(dir.file("roi.xml"));
	EXPECT_EQ(roi.name, dir.file("roi"));
	EXPECT_TRUE(roi.empty());
	EXPECT_EQ(json_of(roi), json::array());
}

TEST(ROI, RegionFileAndJsonGiveTheSameRuns)
{
	ScratchDir dir;
	// Two regions, one of them reaching past any image.
	const HRegion regions = rect(2, 3, 5, 9).ConcatObj(rect(-4, 1500, 0, 1600));
	regions.WriteRegion(dir.file("roi.hobj").c_str());

	ROI roi = read_roi_hobj(dir.file("roi.hobj"));
	EXPECT_EQ(roi.name, dir.file("roi"));
	ASSERT_EQ(roi.size(), 2u);
	EXPECT_EQ(runs_of(HRegion(roi.objects()[0])), runs_of(regions.SelectObj(1)));
	EXPECT_EQ(runs_of(HRegion(roi.objects()[1])), runs_of(regions.SelectObj(2)));

	// The ROI's JSON form read back as an Iconic holds the same runs.
	const json j = json_of(roi);
	ASSERT_EQ(j.size(), 1u);
	ASSERT_EQ(j[0].size(), 2u);
	Iconic back;
	iconic_from_json(j, back);
	ASSERT_EQ(back.size(), 1u);
	const HRegion read = back.objects()[0];
	ASSERT_EQ(read.CountObj(), 2);
	EXPECT_EQ(runs_of(read.SelectObj(1)), runs_of(regions.SelectObj(1)));
	EXPECT_EQ(runs_of(read.SelectObj(2)), runs_of(regions.SelectObj(2)));
	EXPECT_GT(back.to_json().dump().size(), 0u);
}

TEST(ROI, CorruptRegionFileIsReportedByHalcon)
{
	ScratchDir dir;
	dir.write("roi.hobj", "not a region file");
	EXPECT_THROW(read_roi_hobj(dir.file("roi.hobj")), HException);
}

// The contour is a closed square with corners at 0 and 2; filled, it gives rows 0 to 2, each
// running from column 0 to 2. Regions and polygons in one ROI share a single outer entry.
TEST(ROI, JsonIsOneEntryOfFilledRegions)
{
	HTuple rows, cols;
	rows.Append(0).Append(0).Append(2).Append(2).Append(0);
	cols.Append(0).Append(2).Append(2).Append(0).Append(0);
	ROI contour;
	contour.insert_object(HXLDCont(rows, cols));
	EXPECT_EQ(json_of(contour).dump(),
		  R"([[{"format":"region_rle","type":"region","x1":[0,0,0],"x2":[2,2,2],"y":[0,1,2]}]])");

	ROI mixed;
	mixed.insert_object(rect(0, 0, 0, 1));
	mixed.insert_object(HXLDCont(rows, cols).GenPolygonsXld("ramer", 0.1));
	const json j = json_of(mixed);
	ASSERT_EQ(j.size(), 1u);
	EXPECT_EQ(j[0].size(), 2u);

	// Corners in reverse order, such as row 5 to row 4, make a region without pixels. When all
	// regions are like that, the outer array stays empty.
	ROI empty_regions;
	empty_regions.insert_object(rect(5, 5, 4, 4).ConcatObj(rect(9, 9, 8, 8)));
	EXPECT_EQ(json_of(empty_regions), json::array());

	// A zero-area region beside a non-empty one is written with empty arrays.
	ROI one_empty;
	one_empty.insert_object(rect(5, 5, 4, 4).ConcatObj(rect(1, 1, 1, 1)));
	EXPECT_EQ(json_of(one_empty)[0][0]["y"], json::array());
}

TEST(ROI, PrintsOnlyItsKindAndCopiesEverything)
{
	ROI roi;
	roi.name = "instances/1/roi";
	roi.insert_object(rect(0, 0, 1, 1));
	std::ostringstream os;
	os << roi;
	EXPECT_EQ(os.str(), "(ROI)");
	ROI copy = roi;
	EXPECT_EQ(copy.name, roi.name);
	EXPECT_EQ(copy.to_json(), roi.to_json());
}
