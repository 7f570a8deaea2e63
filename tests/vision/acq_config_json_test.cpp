#include <gtest/gtest.h>

#include <cstring>

#include "acq_config_json.h"

using json = nlohmann::json;

namespace {

const char* const keys[] = {
	"version", "multiCapture", "skip_image_processing", "imageWidth", "imageHeight",
	"trigger_mode", "trigger_delay", "mirrorX", "mirrorY", "binning", "subsampling",
	"imageWidthMax", "imageHeightMax", "offsetX", "offsetY",
};

json full_config()
{
	json j;
	unsigned v = 1;
	for (const char* k : keys)
		j[k] = v++;
	j["version"] = 100;
	j["imageWidth"] = 1280;
	j["imageHeight"] = 1024;
	return j;
}

} // namespace

TEST(AcqConfigJson, AllFifteenFieldsRoundTrip)
{
	const json j = full_config();
	const ipsm_acq_config_v100 c = acq_config_from_js(j);
	EXPECT_EQ(c.version, 100);
	EXPECT_EQ(c.imageWidth, 1280);
	EXPECT_EQ(c.imageHeight, 1024);
	EXPECT_EQ(c.offsetY, 15);
	EXPECT_EQ(acq_config_to_js(&c), j);
	EXPECT_EQ(acq_config_to_js(nullptr), json(nullptr));
}

TEST(AcqConfigJson, ValuesAreBroughtToTheirFieldWidth)
{
	json j = full_config();
	j["mirrorX"] = true;
	j["imageWidth"] = 70000;	// low 16 bits
	j["binning"] = -1;		// low 8 bits
	j["trigger_delay"] = 3.9;	// truncated
	j["offsetX"] = 1e300;		// saturated, then the low 16 bits
	j["offsetY"] = -5.5;		// a negative real gives 0
	j["extra"] = "ignored";
	const ipsm_acq_config_v100 c = acq_config_from_js(j);
	EXPECT_EQ(c.mirrorX, 1);
	EXPECT_EQ(c.imageWidth, 70000 & 0xffff);
	EXPECT_EQ(c.binning, 255);
	EXPECT_EQ(c.trigger_delay, 3);
	EXPECT_EQ(c.offsetX, 0xffff);
	EXPECT_EQ(c.offsetY, 0);
}

TEST(AcqConfigJson, MissingKeysAndWrongTypesAreRefused)
{
	for (const char* k : keys) {
		json j = full_config();
		j.erase(k);
		try {
			acq_config_from_js(j);
			ADD_FAILURE() << k;
		} catch (const json::out_of_range& e) {
			EXPECT_NE(std::string(e.what()).find(k), std::string::npos) << e.what();
		}
	}
	json j = full_config();
	j["imageHeight"] = "1024";
	EXPECT_THROW(acq_config_from_js(j), json::type_error);
	j["imageHeight"] = nullptr;
	EXPECT_THROW(acq_config_from_js(j), json::type_error);
}

TEST(TransferOptionsJson, FormatQualityAndKeepFlagsInKeyOrder)
{
	TransferOptions o;
	o.quality = 90;
	o.keep_image = true;
	EXPECT_EQ(transfer_options_to_js(o).dump(),
		  R"({"format":"jpg","keep_buffer":false,"keep_config":false,"keep_image":true,)"
		  R"("keep_nettime":false,"keep_sync":false,"keep_wsmem":false,"quality":90})");
	o.format = DeliveryFormat::bmp;
	const json j = transfer_options_to_js(o);
	EXPECT_EQ(j["format"], "bmp");
	EXPECT_FALSE(j.contains("quality"));
	EXPECT_EQ(j.size(), 7u);
}
