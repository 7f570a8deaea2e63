// A configuration tool's session over a real websocket on loopback: the
// server wired to the sample program in offline mode, as the runtime wires
// them, and a client that sends commands and reads replies and images.
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime_on_loopback.h"
#include "jpeg_check.h"
#include "test_environment.h"
#include "undo_escape_table.h"
#include "websocket_server.h"
#include "ws_test_client.h"

using nlohmann::json;

namespace {

// The runtime is a base class and the client a member, so the server exists before the client
// connects and outlives it when the fixture is destroyed.
class Loopback : public testing::Test, protected RuntimeOnLoopback {
protected:
	// A failed connection is fatal here, which keeps the test body from running without a server.
	void SetUp() override { ASSERT_TRUE(client.connect("127.0.0.1", port())); }
	void TearDown() override { client.close(); }

	// Sends one request and returns the first message that follows. Commands that answer with
	// several messages need a next_text call for each further one, or the next send would take a
	// leftover as its reply.
	json send(const std::string& command, const json& param = nullptr)
	{
		json request = {{"meta", {{"command", command}}}};
		if (!param.is_null())
			request["param"] = param;
		client.send_text(request.dump());
		return next_text();
	}

	json next_text()
	{
		// The wait is bounded: after 30 seconds without a message the caller gets null, and its
		// expectations fail instead of the test hanging.
		std::optional<ReceivedMessage> m = client.next(std::chrono::seconds(30));
		if (!m)
			return nullptr;
		// Images are wrapped as JSON binary values, so a test can tell them from text replies with
		// is_binary.
		if (m->binary)
			return json::binary({m->payload.begin(), m->payload.end()});
		return json::parse(undo_escape_table(m->payload));
	}

	WsTestClient client;
};

TEST_F(Loopback, OpenImageExecuteAndRegionsOverTheWebsocket)
{
	// a grey frame of the offline configuration as a BMP file
	ipsm_acq_config_versioned config{};
	config.v100.imageWidth = 1280;
	config.v100.imageHeight = 1024;
	const std::vector<uint8_t> pixels = jpegcheck::testFrame(1280, 1024);
	BmpWrapper bmp(pixels.data(), config);
	dir.put("frame.bmp", std::string(bmp.data(), bmp.data() + bmp.size()));

	// Three messages answer this command, in order: a text with active 1, the JPEG as binary, and
	// a text with active 0.
	const json first = send("open_image", {{"type", "jpg"}, {"quality", 90}, {"path", dir.file("frame.bmp")}});
	EXPECT_EQ(first["meta"]["active"], 1);
	const json image = next_text();
	ASSERT_TRUE(image.is_binary()) << image.dump();
	const jpegcheck::Decoded d = jpegcheck::decode(image.get_binary().data(), image.get_binary().size());
	ASSERT_TRUE(d.ok) << d.error;
	EXPECT_EQ(d.width, 1280u);
	EXPECT_GT(jpegcheck::psnr(pixels.data(), d.pixels.data(), pixels.size()), 30.0);
	const json last = next_text();
	EXPECT_EQ(last["meta"]["active"], 0);
	EXPECT_EQ(last["param"]["quality"], 90);

	const json run = send("execute");
	ASSERT_FALSE(run["meta"].contains("error")) << run.dump();
	// The expected mean comes from the frame itself; the tolerance of 1 leaves room for the
	// program's integer result.
	uint64_t sum = 0;
	for (uint8_t p : pixels)
		sum += p;
	// Without this flag a reply lacking MeanGrey would pass, since the loop would compare nothing.
	bool found = false;
	for (const json& entry : run["param"]["outputs"])
		if (entry.contains("MeanGrey")) {
			found = true;
			EXPECT_NEAR(entry["MeanGrey"].get<double>(), double(sum) / pixels.size(), 1.0);
		}
	EXPECT_TRUE(found);

	// One run in row 3 from column 4 to column 9; the function is selected by name and must be a
	// single one for a region to be set.
	const json roi = send("ROI", {{"function", "Blobs"},
				      {"ROI", json::array({json::array({{{"type", "region"}, {"format", "region_rle"},
									  {"y", {3}}, {"x1", {4}}, {"x2", {9}},
									  {"operation", "add"}}})})}});
	ASSERT_FALSE(roi["meta"].contains("error")) << roi.dump();
	EXPECT_EQ(roi["param"][0]["ROI@0"][0][0]["x2"], json({9}));

	const json state = send("get_state", {{"function", 1}});
	EXPECT_EQ(state["meta"]["VSM"]["offline"], true);
	EXPECT_EQ(state["param"].size(), 2u);
	EXPECT_EQ(send("get_pixel_values", {{"x", {0}}, {"y", {0}}})["param"]["v"], json({pixels[0]}));
}

} // namespace
