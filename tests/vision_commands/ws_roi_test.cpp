// "ROI" and "init_vp".
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "command_session.h"
#include "thread_clock.h"

using nlohmann::json;

namespace {

// Rows 10 and 11 from column 10 to 20, added to an empty region.
json two_rows()
{
	// The outer list holds the function's regions of interest, and each inner list the objects
	// combined into one. Both column ends are inclusive, so each row has 11 pixels.
	return json::array({json::array({{{"type", "region"}, {"format", "region_rle"}, {"y", {10, 11}},
					  {"x1", {10, 10}}, {"x2", {20, 20}}, {"operation", "add"}}})});
}

TEST(Roi, WithoutParamEveryFunctionIsListedAndNothingChanges)
{
	CommandSession s;
	const json reply = s.command("ROI");
	ASSERT_FALSE(reply["meta"].contains("error")) << reply.dump();
	EXPECT_EQ(reply["meta"], json({{"command", "ROI"}, {"active", 0}}));
	ASSERT_EQ(reply["param"].size(), 2u);
	EXPECT_EQ(reply["param"][0]["function"]["name"], "Grey");
	EXPECT_EQ(reply["param"][0]["valid"], true) << "needs no region";
	const json& blobs = reply["param"][1];
	EXPECT_EQ(blobs["function"]["name"], "Blobs");
	EXPECT_EQ(blobs["valid"], true);
	EXPECT_TRUE(blobs["ROI@0"].is_array());
	EXPECT_TRUE(blobs["ROI@Offset"].is_array());
	// Asking again gives an identical reply, which shows that listing leaves no trace in the
	// program.
	EXPECT_EQ(s.command("ROI"), reply);
	EXPECT_EQ(s.vp().input_bank.base(), nullptr);
}

TEST(Roi, ARegionSetForOneFunctionIsReadBack)
{
	CommandSession s;
	const json reply = s.command("ROI", {{"function", 2}, {"ROI", two_rows()}});
	ASSERT_FALSE(reply["meta"].contains("error")) << reply.dump();
	ASSERT_EQ(reply["param"].size(), 1u);
	const json& result = reply["param"][0];
	EXPECT_EQ(result["valid"], true);
	// at() throws if a level is absent, where operator[] with an index past the end of a const
	// array would be undefined behaviour.
	const json region = result["ROI@0"].at(0).at(0);
	EXPECT_EQ(region["y"], json({10, 11}));
	EXPECT_EQ(region["x1"], json({10, 10}));
	EXPECT_EQ(region["x2"], json({20, 20}));
	EXPECT_EQ(result["ROI@Offset"].at(0).at(0)["y"], json({10, 11})) << "the procedure took the new region";

	// the blob count now looks only at those 22 pixels
	s.fill_image(200);
	// The two rows touch, so the uniform pixels in them form a single blob.
	const json run = s.command("execute", {{"function", 2}});
	ASSERT_FALSE(run["meta"].contains("error")) << run.dump();
	EXPECT_EQ(run["param"]["outputs"][0], json({{"Count", 1}}));
}

TEST(Roi, MalformedOrEmptyRegionsAndAmbiguousSelectionsAreRefused)
{
	CommandSession s;
	// A region in row 5000 lies wholly below the image's 1024 rows, so it is answered exactly like
	// an empty list. Leaving out the function selects the whole program, which is ambiguous for
	// setting a region although it is fine for listing.
	const struct Case {
		const char* name;
		json param;
		json error;
	} cases[] = {
		{"empty list", {{"function", 2}, {"ROI", json::array()}},
		 {{"errorId", 77155}, {"errorSource", 0}, {"errorString", "empty surfaced ROI passed."}}},
		{"outside the image",
		 {{"function", 2},
		  {"ROI", json::array({json::array({{{"type", "region"}, {"format", "region_rle"}, {"y", {5000}},
						     {"x1", {10}}, {"x2", {20}}, {"operation", "add"}}})})}},
		 {{"errorId", 77155}, {"errorSource", 0}, {"errorString", "empty surfaced ROI passed."}}},
		{"an object", {{"function", 2}, {"ROI", {{"type", "region"}}}},
		 {{"errorId", 77154},
		  {"errorSource", 0},
		  {"errorString", "Broken JSON encountered: bad structure in {\"type\":\"region\"}"}}},
		{"no single function", {{"ROI", two_rows()}},
		 {{"errorId", 77412}, {"errorSource", 0}, {"errorString", "Cannot set multiple ROIs!"}}},
		{"a function the program lacks", {{"function", 9}},
		 {{"errorId", 77156}, {"errorSource", 0}, {"errorString", "invalid function selection: VF missing! No function with order:9"}}},
	};
	// Taken before the refusals and compared after them, so a region altered by any row would
	// show.
	const json before = s.command("ROI");
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(error_of(s.command("ROI", c.param)), c.error);
	}
	EXPECT_EQ(s.command("ROI"), before) << "no refusal changed a region";
}

// count runs of two pixels, 200 to a row: {"y", "x1", "x2"} of one region.
json runs(size_t count, const char* operation = "add")
{
	// Each run covers two columns and leaves the third free, so neighbours cannot merge and the
	// count survives. Run 199 is row 0, columns 597 to 598; run 200 starts row 1 at column 0.
	json::array_t y(count), x1(count), x2(count);
	for (size_t i = 0; i < count; i++) {
		y[i] = i / 200;
		x1[i] = 3 * (i % 200);
		x2[i] = 3 * (i % 200) + 1;
	}
	json region = {{"type", "region"}, {"format", "region_rle"}, {"y", y}, {"x1", x1}, {"x2", x2}};
	if (operation)
		region["operation"] = operation;
	return region;
}

// A polygon of points on a circle.
json circle(size_t points, double radius)
{
	// The angle stops one step short of a full turn, so the last point does not repeat the first.
	// Point 0 is at (600 + radius, 500).
	json::array_t x(points), y(points);
	for (size_t i = 0; i < points; i++) {
		const double a = 6.283185307179586 * double(i) / double(points);
		x[i] = 600 + radius * std::cos(a);
		y[i] = 500 + radius * std::sin(a);
	}
	return {{"type", "xld_poly"}, {"format", "xld_poly"}, {"x", x}, {"y", y}};
}

// Wraps the objects as the single region of interest of function 2; the argument is taken by value
// and moved, which spares a second copy of large lists.
json one_entry(json objects)
{
	return {{"function", 2}, {"ROI", json::array({std::move(objects)})}};
}

TEST(Roi, TwoHundredThousandRunsAndALargePolygonAreTaken)
{
	SKIP_WHERE_EMULATED();
	CommandSession s;
	// 200000 runs at 200 to a row fill rows 0 to 999, within the image, so none is lost. The last
	// one, index 199999, is run 199 of row 999 and therefore starts at 3 * 199 = 597.
	const json reply = s.command("ROI", one_entry(json::array({runs(200000)})));
	ASSERT_FALSE(reply["meta"].contains("error")) << error_of(reply).dump();
	const json& region = reply["param"][0]["ROI@0"].at(0).at(0);
	ASSERT_EQ(region["y"].size(), 200000u);
	EXPECT_EQ(region["y"][199999], 999);
	EXPECT_EQ(region["x1"][199999], 597);
	EXPECT_EQ(region["x2"][199999], 598);

	// Exactly the permitted 8192 points, on a circle small enough to stay within the bound on
	// steps.
	const json polygon = s.command("ROI", one_entry(json::array({circle(8192, 60)})));
	ASSERT_FALSE(polygon["meta"].contains("error")) << error_of(polygon).dump();
	EXPECT_EQ(polygon["param"][0]["valid"], true);
}

TEST(Roi, RegionsPastABoundAreRefusedBeforeTheyAreBuilt)
{
	SKIP_WHERE_EMULATED();
	CommandSession s;
	// Together these have 300000 runs, well below the bound on runs, so it is the work of
	// combining them that is refused.
	json many = json::array();
	for (int i = 0; i < 3000; i++)
		many.push_back(runs(100));
	// A single run from column 0 to 5000 is a small description of a large region: the bound on
	// runs does not catch it, but the one on border points does once the type asks for a polygon.
	json wide_region = runs(1);
	wide_region["type"] = "xld_poly";
	wide_region["x2"] = {5000};
	// The first two rows are one past their bound: 1048577 runs and 8193 points. The third has a
	// permitted number of points, and its radius of 1000 is what makes filling it too costly.
	const struct Case {
		const char* name;
		json objects;
		const char* error;
	} cases[] = {
		{"one run past the bound", json::array({runs((1u << 20) + 1)}), "more than 1048576 runs"},
		{"one point past the bound", json::array({circle(8193, 60)}), "more than 8192 points in a contour or polygon"},
		{"a polygon filled over 2000 rows", json::array({circle(8192, 1000)}), "more than 16777216 steps"},
		{"3000 regions combined one by one", many, "more than 16777216 steps"},
		{"a region of 5001 pixels given as a polygon", json::array({wide_region}),
		 "more than 8192 border points in a region given for a contour or polygon"},
	};
	const json before = s.command("ROI");
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// The request is built before the clock is read, so the cost of assembling large lists is
		// not counted.
		const json param = one_entry(c.objects);
		// Processor time of this thread is measured instead of elapsed time, so a busy machine
		// does not fail the test.
		const double start = thread_cpu_seconds();
		EXPECT_EQ(error_of(s.command("ROI", param)),
			  json({{"errorId", 77154},
				{"errorSource", 0},
				{"errorString", std::string("Broken JSON encountered: region too large: ") + c.error}}));
		EXPECT_LT(thread_cpu_seconds() - start, 20.0) << "processor seconds";
	}
	EXPECT_EQ(s.command("ROI"), before);
}

TEST(InitVp, OnlineIsRefusedAndTheProgramStays)
{
	CommandSession s(false);
	// A complete, loadable program, so the refusal can come only from the online mode.
	SampleProgram other;
	EXPECT_EQ(error_of(s.command("init_vp", {{"path", other.path()}})),
		  json({{"errorId", 77413}, {"errorSource", 0}, {"errorString", "cannot manipulate vision programs in online mode!"}}));
	EXPECT_EQ(s.vp().meta->directory, s.dir.path());
}

TEST(InitVp, OfflineLoadsTheProgramAndAnswersItsStatus)
{
	CommandSession s;
	SampleProgram other;
	// The new name is what tells the two otherwise equal programs apart in the replies.
	other.edit("VP-config.xml", "Name=\"Sample\"", "Name=\"Other\"");
	const json reply = s.command("init_vp", {{"path", other.path()}});
	ASSERT_FALSE(reply["meta"].contains("error")) << reply.dump();
	EXPECT_EQ(reply["meta"]["program"]["name"], "Other");
	EXPECT_EQ(reply["meta"]["program"]["path"], other.path());
	ASSERT_EQ(reply["meta"]["functions"].size(), 2u);
	EXPECT_TRUE(reply["meta"].contains("VSM"));
	EXPECT_FALSE(reply.contains("param"));

	s.fill_image(90);
	const json run = s.command("execute");
	ASSERT_FALSE(run["meta"].contains("error")) << run.dump();
	EXPECT_EQ(run["meta"]["program"]["name"], "Other");
	// Both programs have the same ports, so ports left over from the first one would show as a
	// larger count.
	EXPECT_EQ(run["param"]["vp_inputs"].size(), 2u) << "only the new program's ports";
	EXPECT_EQ(run["param"]["vp_outputs"].size(), 6u);
	EXPECT_EQ(run["param"]["vp_outputs"][3], json({{"MeanGrey", 90}}));
}

// The host result block holds 16384 bytes: a program whose outputs reach
// beyond it must not have its directory and zeroes written there.
TEST(InitVp, AProgramWhoseOutputsLeaveTheHostResultBlockIsRefused)
{
	CommandSession s;
	SampleProgram large;
	// Moving this output from offset 12 to 20000 puts it past the end of the 16384 byte block.
	large.edit("VP-config.xml", "Name=\"ProcessingTime\" Offset=\"12\"", "Name=\"ProcessingTime\" Offset=\"20000\"");
	const json reply = s.command("init_vp", {{"path", large.path()}});
	EXPECT_EQ(error_of(reply)["errorId"], 77118);
	EXPECT_NE(error_of(reply)["errorString"].get<std::string>().find("size mismatch"), std::string::npos);
	EXPECT_FALSE(s.vp().busy);
	EXPECT_EQ(s.vp().wsmem->output_size, 16384u);
	// The first 512 bytes of the block precede the result section, which leaves it 15872 bytes; a
	// directory rewritten for the refused program would have changed this length.
	EXPECT_EQ(s.result_section().length, 16384u - 512u) << "the block's directory was left as it was";
}

} // namespace
