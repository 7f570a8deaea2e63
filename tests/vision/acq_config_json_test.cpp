/*
 * Checks that an acquisition configuration survives the way from JSON to the struct and back, how
 * JSON numbers become integers, and how transfer options are written. The configuration tests
 * start from one complete valid object and spoil or remove single keys, so a failure points at one
 * field. The exception type tells refusals apart: out_of_range for a missing key or a number that
 * does not fit, type_error for a value of another type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "acq_config_json.h"
#include "json_numbers.h"

using json = nlohmann::json;

namespace {

const char* const keys[] = {
	"version", "multiCapture", "skip_image_processing", "imageWidth", "imageHeight",
	"trigger_mode", "trigger_delay", "mirrorX", "mirrorY", "binning", "subsampling",
	"imageWidthMax", "imageHeightMax", "offsetX", "offsetY",
};

// Numbers the keys from 1 by their place in the list, so offsetY gets 15, then overwrites three of
// them. The fifteen values all differ, so two swapped fields break the round trip.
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

TEST(AcqConfigJson, ValuesThatFitAreReadAsNumbersAndOthersRefused)
{
	json j = full_config();
	// A boolean counts as a number here: true is read as 1.
	j["mirrorX"] = true;
	j["imageWidth"] = 65535;
	j["binning"] = 255;
	j["trigger_delay"] = 3.9;	// truncated
	j["offsetY"] = -0.5;		// truncated to 0, which fits
	j["extra"] = "ignored";
	const ipsm_acq_config_v100 c = acq_config_from_js(j);
	EXPECT_EQ(c.mirrorX, 1);
	EXPECT_EQ(c.imageWidth, 65535);
	EXPECT_EQ(c.binning, 255);
	EXPECT_EQ(c.trigger_delay, 3);
	EXPECT_EQ(c.offsetY, 0);

	// 4294967296 is 2^32: its low 16 bits are 0, so a reader that cut first and checked afterwards
	// would take it.
	const struct Case {
		const char* key;
		json value;
	} refused[] = {
		{"imageWidth", 70000}, {"offsetX", 65536},	   {"offsetX", 4294967296u}, {"offsetX", 1e300},
		{"trigger_delay", 256}, {"trigger_delay", -1}, {"binning", -1.0},	     {"version", 65536.0},
	};
	for (const Case& r : refused) {
		SCOPED_TRACE(std::string(r.key) + " = " + r.value.dump());
		json bad = full_config();
		bad[r.key] = r.value;
		try {
			acq_config_from_js(bad);
			ADD_FAILURE() << "taken";
		} catch (const json::out_of_range& e) {
			// 406 is the library's id for number overflow; a missing key has 403.
			EXPECT_EQ(e.id, 406);
			EXPECT_NE(std::string(e.what()).find(r.key), std::string::npos) << e.what();
		}
	}
}

// Reals become integers as the camera converts them (truncation toward zero
// into 32 bits, saturating, NaN 0), never through a plain conversion, which
// is undefined for these values and gives other results on the host.
TEST(JsonInteger, RealsConvertAsTheCameraConverts)
{
	EXPECT_EQ(json_integer<int32_t>(json(3e9)), INT32_MAX);
	EXPECT_EQ(json_integer<int32_t>(json(-3.5e9)), INT32_MIN);
	EXPECT_EQ(json_integer<uint32_t>(json(-1.5)), 0u);
	EXPECT_EQ(json_integer<uint32_t>(json(5e9)), UINT32_MAX);
	EXPECT_EQ(json_integer<uint8_t>(json(1e12)), 255);
	// An unsigned target is clamped at 0 first; by way of a signed -2 the low 8 bits would be 254.
	EXPECT_EQ(json_integer<uint8_t>(json(-2.9)), 0);
	EXPECT_EQ(json_integer<int16_t>(json(-2.9)), -2);
	EXPECT_EQ(json_integer<int32_t>(json(std::nan(""))), 0);
	EXPECT_EQ(json_integer<uint16_t>(json(1e300)), 0xffff) << "saturated, then the low 16 bits";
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
	// A key that holds null is present, so it fails by type, not as missing.
	j["imageHeight"] = nullptr;
	EXPECT_THROW(acq_config_from_js(j), json::type_error);
}

TEST(TransferOptionsJson, FormatQualityAndKeepFlagsInKeyOrder)
{
	TransferOptions o;
	o.quality = 90;
	o.keep_image = true;
	// nlohmann::json keeps object keys sorted, which makes the whole text comparable.
	EXPECT_EQ(transfer_options_to_js(o).dump(),
		  R"({"format":"jpg","keep_buffer":false,"keep_config":false,"keep_image":true,)"
		  R"("keep_nettime":false,"keep_sync":false,"keep_wsmem":false,"quality":90})");
	o.format = DeliveryFormat::bmp;
	const json j = transfer_options_to_js(o);
	EXPECT_EQ(j["format"], "bmp");
	EXPECT_FALSE(j.contains("quality"));
	EXPECT_EQ(j.size(), 7u);
}
