// What the stages of a vision function hand their procedures and keep of
// their results: the processing time, the model lists a set_parameters
// procedure returns, and the region of interest it returns or receives.
#include <climits>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "probe_function.h"
#include "throws_text.h"

namespace {

namespace fs = boost::filesystem;

// A measured time and the value expected in the 16-bit output, whose largest value is 65535.
struct Milliseconds {
	int32_t microseconds;
	unsigned short ms;
};

TEST(ProcessingTime, MicrosecondsRoundToMillisecondsAndSaturate)
{
	// Halves round up: 1499 gives 1 and 1500 gives 2. From 65534500 on the result is 65535;
	// INT32_MAX would be 2147484 ms and is held at the limit instead of wrapping.
	const Milliseconds cases[] = {
		{0, 0},		{499, 0},	  {1499, 1},	   {1500, 2},		 {65534499, 65534},
		{65534500, 65535}, {65535000, 65535}, {INT32_MAX, 65535},
	};
	for (const auto& c : cases)
		EXPECT_EQ(processing_milliseconds(c.microseconds), c.ms) << c.microseconds;
}

class Stages : public ProbeTest {
protected:
	Stages() { f.fill_image(10); }

	// Area of the stored ROI's regions, 0 without any.
	static long area(const ROI& roi)
	{
		double row, column;
		// Union1 merges the regions first, so pixels shared by two of them count once and one area
		// comes back. The centre is required by the call and ignored.
		return long(roi.filled_regions().Union1().AreaCenter(&row, &column));
	}

	std::string roi_file() const { return f.dir.instance("roi.hobj"); }

	ProbeFunction f;
};

TEST_F(Stages, ProcessingTimeIsWrittenOnlyWhenTheOutputIsUsed)
{
	// The two cases need descriptions with and without the wiring, so each builds its own function
	// instead of using the fixture's.
	for (bool wired : {true, false}) {
		ProbeOptions o;
		o.wire_time = wired;
		ProbeFunction g(o);
		// Both bytes are preset to 0xff so that an output left alone reads 65535 and can be told
		// from a written small time.
		std::memset(g.section(g.mem.output_block(), DATA_ID_RESULTS) + probe::time_at, 0xff, 2);
		g.run();
		if (wired)
			EXPECT_LT(g.result16(probe::time_at), 60000) << "the procedure's few milliseconds";
		else
			EXPECT_EQ(g.result16(probe::time_at), 0xffff) << "left as the block was";
	}
}

TEST_F(Stages, ModelListsReturnedBySetParametersAreSavedAndGoToTheNextInit)
{
	// The probe's set_parameters returns what this global holds: two elements make two models in
	// the list and in models.bin.
	probe::set_global("gModelsOut", HalconCpp::HTuple().Append(11).Append(12));
	f.run();
	EXPECT_EQ(f.vf->internal_models().items.size(), 2u);
	const std::string models = f.dir.instance("models.bin");
	ASSERT_TRUE(fs::exists(models));
	EXPECT_EQ(probe::read_file(models)[1], 2) << "item count in the header";
	EXPECT_FALSE(fs::exists(f.dir.instance("widget.bin"))) << "no teaching models came back";

	// With the globals cleared and the function loaded anew, the 2 that init sees can only come
	// from the saved models.bin.
	probe::reset_globals();
	f.load();
	f.run();
	EXPECT_EQ(probe::engine().GetGlobalCtrlVarTuple("gInitModels"), HalconCpp::HTuple(HalconCpp::Hlong(2)));
}

TEST_F(Stages, EmptyModelListLeavesTheModelFileAndTheListAlone)
{
	probe::set_global("gWidgetOut", HalconCpp::HTuple().Append(5));
	f.run();
	// The whole content is kept, so the later comparison would notice a rewrite with an empty list
	// as well as a removed file.
	const std::string widget = probe::read_file(f.dir.instance("widget.bin"));

	f.set_gain(3); // set_parameters again, returning no models this time
	probe::set_global("gWidgetOut", HalconCpp::HTuple());
	f.run();
	EXPECT_EQ(probe::read_file(f.dir.instance("widget.bin")), widget);
	EXPECT_EQ(f.vf->teaching_models().items.size(), 1u);
	EXPECT_FALSE(fs::exists(f.dir.instance("models.bin")));
}

// The corners of the rectangle the procedure returns, both ends included, and what must become of
// it.
struct ReturnedRoi {
	const char* name;
	int row1, column1, row2, column2;
	bool valid;
	long stored_area; // of the stored ROI
	bool written;
};

class ReturnedRois : public Stages, public ::testing::WithParamInterface<ReturnedRoi> {
};

TEST_P(ReturnedRois, RoiIsCutToTheImageAndWrittenWhenValid)
{
	const ReturnedRoi& c = GetParam();
	probe::set_global("gRoiOut", probe::rectangle(c.row1, c.column1, c.row2, c.column2));
	f.run();
	EXPECT_EQ(f.vf->roi_valid(), c.valid);
	const ROI& stored = *f.vf->stored_roi()->value();
	// The name is the path of the ROI file without its .hobj ending.
	EXPECT_EQ(stored.name, f.dir.path() + "/instances/1/roi");
	EXPECT_EQ(area(stored), c.stored_area);
	ASSERT_EQ(fs::exists(roi_file()), c.written);
	if (c.written) {
		// Reading the file back shows that the region on disk is the cut one, the same as in
		// memory.
		EXPECT_EQ(area(read_roi_hobj(roi_file())), c.stored_area);
	}
}

// Corners are inclusive: rows 5 to 14 and columns 5 to 24 give 10 * 20. Of the rectangle starting
// at row 40, column 50, the image leaves 8 rows and 14 columns. When nothing is left inside, the
// ROI is stored uncut with its full 100 pixels, is marked invalid and is not written.
INSTANTIATE_TEST_SUITE_P(Stages, ReturnedRois,
			 ::testing::Values(ReturnedRoi{"Inside", 5, 5, 14, 24, true, 10 * 20, true},
					   ReturnedRoi{"PartlyOutside", 40, 50, 100, 100, true, 8 * 14, true},
					   ReturnedRoi{"Outside", 100, 100, 109, 109, false, 10 * 10, false}),
			 [](const auto& info) { return std::string(info.param.name); });

TEST_F(Stages, OnlyTheFirstSetParametersAfterANewRoiReceivesIt)
{
	// A roi.hobj present at load time counts as a new ROI. The file must therefore be written
	// before load().
	HalconCpp::HRegion(1.0, 1.0, 4.0, 4.0).WriteRegion(roi_file().c_str());
	f.load();
	f.run();
	EXPECT_EQ(probe::engine().GetGlobalCtrlVarTuple("gRoiIn"), HalconCpp::HTuple(HalconCpp::Hlong(1)));

	// The changed volatile forces set_parameters to run; without it gRoiIn would still hold the 1
	// of the first run.
	f.set_gain(2);
	f.run();
	EXPECT_EQ(probe::engine().GetGlobalCtrlVarTuple("gRoiIn"), HalconCpp::HTuple(HalconCpp::Hlong(0)))
		<< "the stored ROI is not handed over again";

	ROI from_client;
	from_client.insert_object(HalconCpp::HRegion(0.0, 0.0, 2.0, 2.0));
	f.vf->add_roi_parameter(from_client);
	// The refresh request makes the ROI added above count as new. The run that hands it over
	// clears the request, as the last check shows.
	f.vf->request_roi_refresh();
	f.set_gain(3);
	f.run();
	EXPECT_EQ(probe::engine().GetGlobalCtrlVarTuple("gRoiIn"), HalconCpp::HTuple(HalconCpp::Hlong(1)));
	EXPECT_FALSE(f.vf->roi_refresh());
}

TEST_F(Stages, ReturnedRoiUnderRefreshBecomesTheOffsetRoiAsWorkingRoi)
{
	// The returned ROI covers 10 * 20 = 200 pixels and the offset ROI 2 * 2 = 4, so the areas
	// below tell which one ended up as the working ROI and which as the stored one.
	probe::set_global("gRoiOut", probe::rectangle(5, 5, 14, 24));
	probe::set_global("gOffsetRoi", probe::rectangle(0, 0, 1, 1));
	f.run();
	EXPECT_EQ(probe::trace(), "init set_parameters get_offset_roi execute");
	EXPECT_EQ(area(*f.vf->working_roi()->value()), 4);
	EXPECT_EQ(area(*f.vf->stored_roi()->value()), 200);
}

TEST_F(Stages, ValidRoiWithoutRoiFileCannotBeStored)
{
	// Without the ROI element the function has no file to write to. The rectangle lies inside the
	// image, so the ROI is valid and the attempt to store it is made, which is where the run
	// fails.
	ProbeOptions o;
	o.roi_element = false;
	ProbeFunction g(o);
	probe::set_global("gRoiOut", probe::rectangle(5, 5, 14, 24));
	EXPECT_TRUE(throws_text<std::runtime_error>([&g] { g.run(); }, "cannot store ROI in unspecified location!"));
}

} // namespace
