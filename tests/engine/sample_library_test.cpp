// The sample vision-function procedures under tests/fixtures/procedures,
// driven stage by stage as the vision runtime drives them.
#include "engine_fixture.h"

#include <functional>

using HDevEngineCpp::HDevProcedure;
using HDevEngineCpp::HDevProcedureCall;
using namespace HalconCpp;

namespace {

// Wraps the stage protocol of the samples: init creates an exchange dictionary, set_parameters
// fills it, execute reads it. The dictionary is passed as a handle, so all stages work on the same
// one and no stage has to return it after a change.
class SampleLibrary : public EngineTest {
protected:
	void SetUp() override
	{
		// The base must run first, because it empties the path that is filled next.
		EngineTest::SetUp();
		std::string base = SAMPLE_PROCEDURES;
		engine.AddProcedurePath((base + "/blob_count.procedures.xml:" + base +
					 "/mean_grey.procedures.xml:" + base + "/vf_common.procedures.xml")
						.c_str());
	}

	HDevProcedureCall stage(const std::string& prefix, const std::string& stage_name)
	{
		// Stage names are joined with an underscore, so blob_count and init load blob_count_init.
		return HDevProcedure((prefix + "_" + stage_name).c_str()).CreateCall();
	}

	// init, then set_parameters with generic parameters and a ROI; answers
	// the exchange dictionary.
	HTuple initialise(const std::string& prefix, const HTuple& names = HTuple(),
			  const HTuple& values = HTuple(), const HObject* roi = nullptr)
	{
		HDict computation;
		computation.SetDictTuple("BlobCount", HTuple(1));
		HDevProcedureCall init = stage(prefix, "init");
		init.SetInputCtrlParamTuple("Computation", HTuple(computation));
		init.Execute();
		EXPECT_EQ(init.GetOutputCtrlParamTuple("ErrorId"), HTuple(0));
		HTuple exchange = init.GetOutputCtrlParamTuple("ProcedureExchangeDataOut");

		HDevProcedureCall set = stage(prefix, "set_parameters");
		set.SetInputCtrlParamTuple("ProcedureExchangeData", exchange);
		set.SetInputCtrlParamTuple("GenParamNames", names);
		set.SetInputCtrlParamTuple("GenParamValues", values);
		if (roi) {
			HObjectVector v(1);
			v[0].O() = *roi;
			set.SetInputIconicParamVector("RoiIconicData", v);
		}
		set.Execute();
		// Stored and not checked here, because some tests provoke an error in this stage. It holds
		// the result of the latest initialise only.
		last_error = set.GetOutputCtrlParamTuple("ErrorId");
		EXPECT_EQ(set.GetOutputIconicParamVector("RoiIconicDataOut").Length(), 0);
		// This is the handle from before set_parameters ran, and it still leads to the parameters
		// stored there.
		return exchange;
	}

	HDevProcedureCall execute(const std::string& prefix, const HTuple& exchange, const HImage* image)
	{
		HDevProcedureCall call = stage(prefix, "execute");
		call.SetInputCtrlParamTuple("ProcedureExchangeData", exchange);
		// A null image leaves the input unset, which is how the missing image case is made.
		if (image)
			call.SetInputIconicParamObject("Image", *image);
		// The call is returned without being run, so a test can add or override inputs before
		// Execute.
		return call;
	}

	HTuple last_error;
};

} // namespace

TEST_F(SampleLibrary, EveryStageIsOnThePathAndCompiles)
{
	for (const char* prefix : {"blob_count", "mean_grey"}) {
		HTuple names = engine.GetProcedureNames().TupleRegexpSelect(HTuple(std::string("^") + prefix));
		// The cut position skips the prefix and its underscore: blob_count has 10 characters, so
		// position 11 leaves init or peek_pv. The expected order is the order in the library file.
		EXPECT_EQ(texts(names.TupleStrLastN(HTuple(static_cast<Hlong>(std::string(prefix).size() + 1)))),
			  (std::vector<std::string>{"init", "peek_pv", "set_parameters", "execute", "finalize"}));
		for (const auto& name : texts(names))
			EXPECT_TRUE(HDevProcedure(name.c_str()).CompileUsedProcedures()) << name;
	}
}

TEST_F(SampleLibrary, BlobCounterCountsTheBlobsOfAGeneratedImage)
{
	// Four squares of 100 pixels and one speck of 4.
	HImage image = image_with_squares(
		200, 100, 10, {{10, 10, 10}, {10, 50, 10}, {60, 100, 10}, {70, 150, 10}, {90, 5, 2}}, 200);
	// With MinArea 20 the squares of 100 pixels stay and the speck of 2 x 2 = 4 is dropped,
	// leaving 4 blobs.
	HTuple exchange = initialise("blob_count", HTuple("MinArea"), HTuple(20));
	EXPECT_EQ(last_error, HTuple(0));

	HDevProcedureCall call = execute("blob_count", exchange, &image);
	call.Execute();
	EXPECT_EQ(call.GetOutputCtrlParamTuple("ErrorId"), HTuple(0));
	EXPECT_EQ(call.GetOutputCtrlParamTuple("BlobCount"), HTuple(4));
	// This HTuple constructor takes a length and a value, so the expected tuple is 100 four times.
	EXPECT_EQ(call.GetOutputCtrlParamTuple("BlobAreas"), HTuple(Hlong(4), HTuple(100)));

	// An input of the same name overrides the generic parameter for one run.
	HDevProcedureCall once = execute("blob_count", exchange, &image);
	once.SetInputCtrlParamTuple("MinArea", HTuple(1));
	// With a minimum of 1 the speck counts too, which makes 5.
	once.Execute();
	EXPECT_EQ(once.GetOutputCtrlParamTuple("BlobCount"), HTuple(5));
	HDevProcedureCall again = execute("blob_count", exchange, &image);
	// The count returns to 4, which shows that the override was not written into the shared
	// dictionary.
	again.Execute();
	EXPECT_EQ(again.GetOutputCtrlParamTuple("BlobCount"), HTuple(4));
}

TEST_F(SampleLibrary, RegionOfInterestLimitsTheCount)
{
	HImage image = image_with_squares(200, 100, 10, {{10, 10, 10}, {10, 50, 10}, {60, 100, 10}}, 200);
	// Rows 0 to 40 and columns 0 to 99 hold the two squares that start at row 10; the third starts
	// at row 60 and column 100, outside in both directions.
	HRegion roi(0, 0, 40, 99);
	HTuple exchange = initialise("blob_count", HTuple(), HTuple(), &roi);
	HDevProcedureCall call = execute("blob_count", exchange, &image);
	call.Execute();
	EXPECT_EQ(call.GetOutputCtrlParamTuple("BlobCount"), HTuple(2));
}

TEST_F(SampleLibrary, MeanGreyMeasuresTheRegionOfInterest)
{
	// Left half 0, right half 200.
	std::vector<unsigned char> px(100 * 50, 0);
	for (int r = 0; r < 50; r++)
		for (int c = 50; c < 100; c++)
			px[static_cast<size_t>(r * 100 + c)] = 200;
	HImage image;
	image.GenImage1("byte", 100, 50, px.data());

	HTuple exchange = initialise("mean_grey");
	HDevProcedureCall whole = execute("mean_grey", exchange, &image);
	whole.Execute();
	// Each half has 50 x 50 = 2500 pixels, so the mean is (2500 * 0 + 2500 * 200) / 5000 = 100.
	EXPECT_DOUBLE_EQ(whole.GetOutputCtrlParamTuple("MeanGrey")[0].D(), 100.0);

	// The region covers exactly columns 50 to 99, where all pixels are 200, hence a deviation of
	// 0.
	HRegion right(0, 50, 49, 99);
	HTuple with_roi = initialise("mean_grey", HTuple(), HTuple(), &right);
	HDevProcedureCall part = execute("mean_grey", with_roi, &image);
	part.Execute();
	EXPECT_DOUBLE_EQ(part.GetOutputCtrlParamTuple("MeanGrey")[0].D(), 200.0);
	EXPECT_DOUBLE_EQ(part.GetOutputCtrlParamTuple("Deviation")[0].D(), 0.0);

	HDevProcedureCall finalize = stage("mean_grey", "finalize");
	finalize.SetInputCtrlParamTuple("ProcedureExchangeData", with_roi);
	finalize.Execute();
	// finalize hands back the same dictionary handle it was given.
	EXPECT_EQ(finalize.GetOutputCtrlParamTuple("ProcedureExchangeDataOut"), with_roi);
}

TEST_F(SampleLibrary, FailuresSetErrorIdAndErrorString)
{
	HImage image = image_with_squares(50, 50, 0, {}, 0);
	struct Case {
		const char* what;
		// Each case is a function so that its stages run only after the loop has cleared
		// gErrorString.
		std::function<HTuple()> run;
		Hlong id;
		const char* text;
	} cases[] = {
		{"limits crossed",
		 [&] {
			 // initialise itself succeeds here; the crossed limits are given as inputs of the
			 // execute stage.
			 HDevProcedureCall c = execute("blob_count", initialise("blob_count"), &image);
			 c.SetInputCtrlParamTuple("MinGrey", HTuple(200));
			 c.SetInputCtrlParamTuple("MaxGrey", HTuple(100));
			 c.Execute();
			 return c.GetOutputCtrlParamTuple("ErrorId");
		 },
		 20, "MinGrey 200 is above MaxGrey 100"},
		{"unknown generic parameter",
		 [&] {
			 // This error arises in set_parameters, so no execute is needed and the id comes from
			 // last_error.
			 initialise("blob_count", HTuple("Colour"), HTuple("red"));
			 return last_error;
		 },
		 3, "unknown parameter Colour"},
		{"no image",
		 [&] {
			 HDevProcedureCall c = execute("mean_grey", initialise("mean_grey"), nullptr);
			 c.Execute();
			 return c.GetOutputCtrlParamTuple("ErrorId");
		 },
		 1, "mean_grey needs one image, got 0"},
		{"region outside the image",
		 [&] {
			 // The image is 50 x 50, so a region starting at row 500 shares no pixel with it.
			 HRegion far(500, 500, 510, 510);
			 HDevProcedureCall c = execute("mean_grey", initialise("mean_grey", HTuple(), HTuple(), &far), &image);
			 c.Execute();
			 return c.GetOutputCtrlParamTuple("ErrorId");
		 },
		 10, "the region of interest holds no pixels"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		// Without this reset, the text left by an earlier case would still be there if the current
		// one failed to set its own.
		engine.SetGlobalCtrlVarTuple("gErrorString", HTuple(""));
		EXPECT_EQ(c.run(), HTuple(c.id));
		EXPECT_EQ(engine.GetGlobalCtrlVarTuple("gErrorString"), HTuple(c.text));
	}
}
