// "open_image": transfer options, the announcement of uploads, the
// acquisition configuration, and images loaded offline and sent back.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_session.h"
#include "program_run.h"
#include "jpeg_check.h"

using nlohmann::json;

namespace {

// An image as the manager hands it to a run: blocks laid out as the FPGA's
// for the sample configuration, a grey image, the result directory written.
struct OnlineImage {
	// The blocks are allocated first and the input indexed next, because the image section is then
	// looked up in that input block. Filling it with 100 gives the mean grey that the runs are
	// checked against.
	OnlineImage()
	{
		blocks.allocate(input_size(), result_size, sample_config());
		blocks.index_input();
		const BlockSection image = find_section(blocks.input_block(), DATA_ID_IMAGE);
		std::memset(image.data, 100, image.length);
	}
	static size_t input_size() { return ProgramRun::input_size(); }

	// Runs work on these blocks through raw pointers, so the object must live until perform has
	// returned.
	ImageProcessingMem blocks;
};

// Builds the options a reply carries, with one value for all the keep flags. A quality of 0 means
// the reply has no such key, as for BMP.
json options(const char* format, int quality, bool keep)
{
	json o = {{"format", format},	  {"keep_wsmem", keep}, {"keep_sync", keep},  {"keep_nettime", keep},
		  {"keep_config", keep}, {"keep_image", keep}, {"keep_buffer", keep}};
	if (quality)
		o["quality"] = quality;
	return o;
}

TEST(OpenImage, OfflineOptionsAreSetInOrderAndAnswered)
{
	CommandSession s;
	// keep_buffer turns on the whole group and keep_image is then cleared on its own; keep_buffer
	// itself still reads true in the reply.
	json keep_but_image = options("jpg", 80, true);
	keep_but_image["keep_image"] = false;
	// The rows share one session and their order matters: quality is set to 100, three refusals
	// follow, and the empty request then has to show 100 still. Likewise "png" comes after "bmp"
	// to show that BMP stays selected.
	const struct Case {
		const char* name;
		json param;
		json reply_param; // null: error reply
		json error;
	} cases[] = {
		{"empty param", json::object(), options("jpg", 80, false), nullptr},
		{"keep_buffer with one flag cleared", {{"keep_buffer", true}, {"keep_image", false}}, keep_but_image, nullptr},
		{"quality without type is ignored", {{"keep_buffer", false}, {"quality", 7}}, options("jpg", 80, false), nullptr},
		{"JPG at 100, any case", {{"type", "JPG"}, {"quality", 100}}, options("jpg", 100, false), nullptr},
		{"quality 0", {{"type", "jpg"}, {"quality", 0}}, nullptr,
		 {{"errorId", 77391}, {"errorSource", 0}, {"errorString", "error in input data: quality value"}}},
		{"quality 101", {{"type", "jpg"}, {"quality", 101}}, nullptr,
		 {{"errorId", 77391}, {"errorSource", 0}, {"errorString", "error in input data: quality value"}}},
		{"quality beyond any integer", {{"type", "jpg"}, {"quality", 1e300}}, nullptr,
		 {{"errorId", 77391}, {"errorSource", 0}, {"errorString", "error in input data: quality value"}}},
		{"still JPEG at 100 after the refusals", json::object(), options("jpg", 100, false), nullptr},
		{"BMP has no quality", {{"type", "bmp"}, {"quality", 50}}, options("bmp", 0, false), nullptr},
		{"another type leaves the format", {{"type", "png"}}, options("bmp", 0, false), nullptr},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const json reply = s.command("open_image", c.param);
		// A null reply_param marks a row that expects a refusal, where the error is compared
		// instead of the options.
		if (c.reply_param.is_null()) {
			EXPECT_EQ(error_of(reply), c.error);
			continue;
		}
		// The whole reply is compared, so an unexpected extra key fails the row too.
		EXPECT_EQ(reply, json({{"meta", {{"command", "open_image"}, {"active", 0}}}, {"param", c.reply_param}}));
	}
	EXPECT_TRUE(s.bmps.empty() && s.jpgs.empty()) << "no path, no image";
}

TEST(OpenImage, OnlineArmsAnImageRequestUnlessAnUploadIsAnnounced)
{
	CommandSession s(false);
	// Announcing an upload records its format and asks for no image: active is 0, and the reply
	// has no param.
	EXPECT_EQ(s.command("open_image", {{"transfer", "bmp"}}), json({{"meta", {{"command", "open_image"}, {"active", 0}}}}));
	EXPECT_FALSE(s.vp().image_request);
	EXPECT_EQ(s.vp().binary_transfer, BinaryTransfer::bmp);
	// no input block yet: the configuration has nothing to lay out
	EXPECT_EQ(error_of(s.command("open_image", {{"image_acquisition", {{"version", 100}}}}))["errorId"], 77556);
	// the manager gave the runtime a configuration: requests are armed
	ASSERT_EQ(s.vp().set_acq_config(sample_config(), OnlineImage::input_size(), result_size), VSM_ACQ_ACCEPTED);
	// "none" announces no upload, so the command becomes an image request; active 1 tells the
	// client that the image is still to come.
	EXPECT_EQ(s.command("open_image", {{"transfer", "none"}}), json({{"meta", {{"command", "open_image"}, {"active", 1}}}}));
	EXPECT_TRUE(s.vp().image_request);
}

// Online before the runtime accepted any acquisition configuration (after
// power-up, or after the stored one was refused) an image request has no
// geometry to deliver: it is refused, and image runs (here with a
// configuration of their own) keep their results. A request armed all the
// same is dropped by the run, which goes on.
TEST(OpenImage, OnlineWithoutAnAcquisitionConfigurationRefusesTheRequest)
{
	CommandSession s(false);
	// The precondition of this test: nothing has given the runtime a configuration yet.
	ASSERT_EQ(s.vp().acq_config, nullptr);
	const json reply = s.command("open_image", {{"type", "bmp"}});
	EXPECT_EQ(error_of(reply), json({{"errorId", 77556}, {"errorSource", 0},
					 {"errorString", "no acquisition configuration accepted yet"}}));
	EXPECT_FALSE(s.vp().image_request);

	OnlineImage image;
	ipsm_acq_config_versioned run_config = sample_config();
	// The first pass runs as the refusal left things. The second sets the flag by hand, since the
	// command does not arm it in this state, to reach the path that drops a request within a run.
	for (const bool armed : {false, true}) {
		SCOPED_TRACE(armed ? "request armed" : "request refused");
		s.vp().image_request = armed;
		ClogCapture quiet;
		// Capturing starts before the run and is read straight after it, so the text searched
		// below belongs to this pass alone.
		testing::internal::CaptureStderr();
		// The result block gets its directory before perform writes results into it.
		ASSERT_NE(s.vp().init_result_block(image.blocks.output.get(), result_size, true), nullptr);
		s.vp().perform(image.blocks.input.get(), image.blocks.input_size, image.blocks.output.get(),
			       result_size, &run_config, boost::none);
		const std::string said = testing::internal::GetCapturedStderr();
		// Comparing with armed checks both directions: the message must appear when a request was
		// dropped and must be absent when there was none.
		EXPECT_EQ(said.find("image request dropped: no acquisition configuration") != std::string::npos, armed);
		// A dropped request is also cleared, so it does not linger into later runs.
		EXPECT_FALSE(s.vp().image_request);
		EXPECT_TRUE(s.bmps.empty() && s.jpgs.empty());
		EXPECT_EQ(result_value<uint16_t>(image.blocks.output.get(), mean_grey_at), 100);
	}
}

class OpenImageFile : public testing::Test {
protected:
	// A grey BMP of the offline configuration's 1280 x 1024 pixels.
	void SetUp() override
	{
		// Value initialization zeroes the remaining fields, so the BMP is described by its width
		// and height alone.
		ipsm_acq_config_versioned config{};
		config.v100.imageWidth = 1280;
		config.v100.imageHeight = 1024;
		pixels = jpegcheck::testFrame(1280, 1024);
		// The pixels are kept beside the finished file: tests compare the input block with the
		// former and a returned BMP with the latter.
		BmpWrapper bmp(pixels.data(), config);
		file.assign(bmp.data(), bmp.data() + bmp.size());
		s.dir.put("image.bmp", std::string(file.begin(), file.end()));
	}

	CommandSession s;
	std::vector<uint8_t> pixels, file;
};

TEST_F(OpenImageFile, ABmpIsLoadedAndSentBackAsBmp)
{
	const json reply = s.command("open_image", {{"type", "bmp"}, {"path", s.dir.file("image.bmp")}});
	const std::vector<json> all = s.replies();
	// This has to be fatal, because with fewer than two replies the unsigned index below would
	// wrap around.
	ASSERT_GE(all.size(), 2u);
	json first = all[all.size() - 2];
	EXPECT_EQ(first["meta"]["active"], 1);
	// With active levelled, the two replies can be compared whole instead of key by key.
	first["meta"]["active"] = 0;
	EXPECT_EQ(first, reply) << "the same reply, active 1 before the image and 0 after";
	ASSERT_EQ(s.bmps.size(), 1u);
	// Equality byte for byte covers the header as well as the pixels, so loading and sending back
	// loses nothing.
	EXPECT_EQ(s.bmps[0], file);
	EXPECT_EQ(std::memcmp(s.input_section(DATA_ID_IMAGE).data, pixels.data(), pixels.size()), 0);
}

TEST_F(OpenImageFile, AJpegReplyDecodesToTheLoadedImage)
{
	s.command("open_image", {{"type", "jpg"}, {"quality", 95}, {"path", s.dir.file("image.bmp")}});
	ASSERT_EQ(s.jpgs.size(), 1u);
	const jpegcheck::Decoded d = jpegcheck::decode(s.jpgs[0].data(), s.jpgs[0].size());
	ASSERT_TRUE(d.ok) << d.error;
	EXPECT_EQ(d.width, 1280u);
	EXPECT_EQ(d.height, 1024u);
	// JPEG is lossy, so the decoded pixels are judged by their signal-to-noise ratio, in decibels,
	// instead of by equality.
	EXPECT_GT(jpegcheck::psnr(pixels.data(), d.pixels.data(), pixels.size()), 30.0);
}

TEST_F(OpenImageFile, FileFailuresAnswer77554AndSendNoImage)
{
	// The 4096 appended bytes count as image data: 1310720 pixels become 1314816 bytes, more than
	// the storage holds.
	s.dir.put("big.bmp", std::string(file.begin(), file.end()) + std::string(4096, '\0'));
	const std::string missing = s.dir.file("missing.bmp"), big = s.dir.file("big.bmp");
	const struct {
		std::string path, text;
	} cases[] = {
		{missing, "file " + missing + " does not exist."},
		{big, "file " + big + " image consists of " + std::to_string(1280 * 1024 + 4096) +
			      " bytes, but only " + std::to_string(1280 * 1024) + " bytes of storage are present!"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.path);
		const json reply = s.command("open_image", {{"path", c.path}});
		EXPECT_EQ(error_of(reply), json({{"errorId", 77554}, {"errorSource", 0}, {"errorString", c.text}}));
	}
	EXPECT_TRUE(s.bmps.empty() && s.jpgs.empty());
}

// The configuration changes only when the image it describes fits the
// input block: no copy out of DataId 1 can then run past it.
TEST_F(OpenImageFile, AConfigurationTheBlocksCannotHoldIsRefusedAndChangesNothing)
{
	// Each variant starts from the accepted configuration, so the change made to it is the sole
	// reason for its refusal. This one is wider than the maximum width of 1280, which stays as it
	// was.
	json wide = acq_config_to_js(&s.vp().wsmem->config->v100);
	wide["imageWidth"] = 2000;
	json huge = acq_config_to_js(&s.vp().wsmem->config->v100);
	// Width and maximum agree here, but 8000 x 1024 pixels need 8192000 bytes and the image
	// section has 1310720.
	huge["imageWidthMax"] = huge["imageWidth"] = 8000;
	json partial = acq_config_to_js(&s.vp().wsmem->config->v100);
	// An incomplete configuration is refused as well; the absent field is not filled in from the
	// current one.
	partial.erase("offsetY");
	for (const json& config : {wide, huge, partial}) {
		SCOPED_TRACE(config.dump());
		// The path names a loadable file, so the absence of an image afterwards shows that a
		// refused configuration ends the command before loading.
		const json reply = s.command("open_image", {{"image_acquisition", config}, {"path", s.dir.file("image.bmp")}});
		EXPECT_EQ(error_of(reply)["errorId"], 77391);
		EXPECT_EQ(error_of(reply)["errorString"].get<std::string>().rfind("error in input data: ", 0), 0u);
		EXPECT_EQ(s.vp().wsmem->config->v100.imageWidth, 1280);
		EXPECT_EQ(s.vp().wsmem->config->v100.imageWidthMax, 1280);
		// The section's length is checked along with the fields, as the memory layout must stay in
		// step with the configuration.
		EXPECT_EQ(s.input_section(DATA_ID_IMAGE).length, 1280u * 1024u);
	}
	EXPECT_TRUE(s.bmps.empty() && s.jpgs.empty()) << "nothing loaded after a refusal";
}

} // namespace
