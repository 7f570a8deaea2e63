// The camera processing its images: the broker, the real image processing
// manager with the vision runtime and the sample vision program, and the
// HTTP image server as processes against the simulated FPGA. A constant
// grey image comes back with the program's results; a program that does
// not load answers 64 until a good one is applied; the image server serves
// the processed image. System and jobs modules are stand-ins.
#include "vision_camera.h"

#include "http_client.h"
#include "served_image.h"

namespace {

using namespace e2e;
using httpdbtest::httpGet;
using httpdbtest::HttpReply;

TEST_F(VisionCamera, ConstantGreyImageGivesItsMeanAndBlobCountAndTheServerServesIt)
{
	uint32_t index = 0;
	Outputs o = postGrey(100, 4242, &index);
	EXPECT_EQ(o.sectionLen, 14u) << "the sample program's outputs";
	EXPECT_EQ(o.status, 0u);
	EXPECT_EQ(o.meanGrey, 100u);
	EXPECT_EQ(o.count, 1u) << "the region of interest is one blob above Threshold 0";
	EXPECT_EQ(o.netTime, 4242);
	EXPECT_LT(o.cycleTime, 10000u);

	// the image went on to the HTTP image server
	HttpReply r = servedImage(4242);
	ASSERT_EQ(r.status, 200) << r.body;
	ASSERT_EQ(r.body.size(), kPixelOffset + kW * kH);
	EXPECT_EQ(r.body.substr(kPixelOffset), std::string(kW * kH, char(100)));

	o = postGrey(37, 5);
	EXPECT_EQ(o.status, 0u);
	EXPECT_EQ(o.meanGrey, 37u);
}

TEST_F(VisionCamera, BadProgramAnswers64UntilAGoodOneIsApplied)
{
	EXPECT_EQ(postGrey(100, 1).status, 0u);

	const std::string config = work + "/VP-config.xml";
	const std::string good = work + "/VP-config.good";
	ASSERT_EQ(rename(config.c_str(), good.c_str()), 0);
	std::ofstream(config) << "<VisionProgram Name=\"broken\"";
	applyVp();
	// more images than buffers: none stays held by the failed runs
	uint32_t index = 0;
	for (uint32_t n = 0; n < 6; n++) {
		Outputs o = postGrey(100, 10 + n, &index);
		EXPECT_EQ(o.status, 64u) << "image " << n;
		EXPECT_EQ(o.meanGrey, 0u) << "results zeroed";
		EXPECT_EQ(o.netTime, int32_t(10 + n)) << "net time still reported";
	}
	EXPECT_TRUE(holdsOnly(index)) << "only the image the server serves";
	EXPECT_TRUE(ipm->running());

	ASSERT_EQ(rename(good.c_str(), config.c_str()), 0);
	applyVp();
	Outputs o = postGrey(100, 20);
	EXPECT_EQ(o.status, 0u);
	EXPECT_EQ(o.meanGrey, 100u);
}

// Started by each case.
class PowerUpCamera : public VisionCameraBase {
protected:
	void SetUp() override { BrokerCamera::SetUp(); }
};

// The stored program lacks a procedure library: its start at power-up fails,
// and the master reads Status 64 in every image's results (where the
// program places it), the log naming the library once.
TEST_F(PowerUpCamera, MissingProcedureLibraryAnswers64OnEveryImage)
{
	const std::string library = "shared/MeanGrey/mean_grey.hdpl";
	startCamera(false, [&] { ASSERT_TRUE(boost::filesystem::remove(work + "/" + library)); });
	if (HasFatalFailure())
		return;
	// more images than buffers: none stays held by the failed runs
	uint32_t index = 0;
	for (uint32_t n = 0; n < 6; n++) {
		SCOPED_TRACE(n);
		Outputs o = postGrey(100, 10 + n, &index);
		EXPECT_EQ(o.sectionLen, 14u) << "the program's result section";
		EXPECT_EQ(o.status, 64u);
		EXPECT_EQ(o.meanGrey, 0u) << "results zeroed";
		EXPECT_EQ(o.netTime, int32_t(10 + n)) << "net time still reported";
	}
	EXPECT_TRUE(holdsOnly(index)) << "only the image the server serves";
	EXPECT_TRUE(ipm->running());

	const std::string log = ipm->stderrText();
	size_t named = 0;
	for (size_t at = 0; (at = log.find(library, at)) != std::string::npos; at++)
		named++;
	EXPECT_EQ(named, 1u) << log;
}

} // namespace
