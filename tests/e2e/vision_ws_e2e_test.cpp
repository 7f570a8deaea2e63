// A configuration tool's websocket sessions with the real image processing
// manager: the broker, the manager with the vision runtime and the sample
// program, and the HTTP image server as processes against the simulated
// FPGA, and a websocket client on the manager's port (a loopback of each
// test's own). Offline the tool uploads an image and drives the program on
// it; online the next acquired image goes to the tool while every image
// still comes back with its results.
#include "vision_camera.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "bmp_wrapper.h"
#include "jpeg_check.h"
#include "undo_escape_table.h"
#include "waiting_reply.h"
#include "ws_test_client.h"

extern "C" {
#include "fpga_data.h"
}

namespace {

using namespace e2e;
using nlohmann::json;

constexpr unsigned short kWsPort = 8082;


double mean(const std::vector<uint8_t>& pixels)
{
	uint64_t sum = 0;
	for (uint8_t p : pixels)
		sum += p;
	return double(sum) / double(pixels.size());
}

std::string bmpFile(const std::vector<uint8_t>& pixels, unsigned width, unsigned height)
{
	ipsm_acq_config_versioned c{};
	c.v100.imageWidth = uint16_t(width);
	c.v100.imageHeight = uint16_t(height);
	BmpWrapper bmp(pixels.data(), c);
	return std::string(bmp.data(), bmp.data() + bmp.size());
}

json errorOf(json reply) { return reply["meta"]; }

class WsSession : public VisionCameraBase {
protected:
	void connectCamera(bool offline)
	{
		startSession(offline);
		if (!HasFatalFailure())
			connect(client);
	}

	void startSession(bool offline)
	{
		// The engine stand-in's Tcl keeps a small block for each thread
		// that ran a procedure (the websocket server's here) past the
		// process's end; it is the library's, reported once per thread.
		const std::string suppressions = dir + "/lsan.supp";
		std::ofstream(suppressions) << "leak:libtcl8.6.so\n";
		setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
		startCamera(offline);
		unsetenv("LSAN_OPTIONS");
	}

	// The server listens once the program is up; a loaded machine may take
	// a while.
	static void connect(WsTestClient &c)
	{
		if (!waitUntil([&c] { return c.connect("127.0.0.1", kWsPort); }, 30s, 100ms))
			FAIL() << "no websocket server on port " << kWsPort;
	}

	// The next message of c: JSON (the escape table undone), or a binary
	// message as json::binary; null when none came.
	static json next(WsTestClient &c)
	{
		std::optional<ReceivedMessage> m = c.next(std::chrono::seconds(30));
		if (!m)
			return nullptr;
		if (m->binary)
			return json::binary({ m->payload.begin(), m->payload.end() });
		return json::parse(undo_escape_table(m->payload));
	}

	// A command's reply, past the waiting replies an image run may cause.
	json command(const std::string &name, const json &param = nullptr)
	{
		json request = { { "meta", { { "command", name } } } };
		if (!param.is_null())
			request["param"] = param;
		client.send_text(request.dump());
		json reply;
		// each look waits for the next message itself: no pause between
		EXPECT_TRUE(waitUntil(
			[&] {
				reply = next(client);
				return !is_waiting_reply(reply) || reply["meta"]["command"] != name;
			},
			90s, 0ms))
			<< name << " still waiting";
		return reply;
	}

	WsTestClient client;
};

// A binary message holding the JPEG of frame, decoded.
void expectJpegOf(const json &image, const std::vector<uint8_t> &frame)
{
	ASSERT_TRUE(image.is_binary()) << image.dump();
	const jpegcheck::Decoded d = jpegcheck::decode(image.get_binary().data(), image.get_binary().size());
	ASSERT_TRUE(d.ok) << d.error;
	ASSERT_EQ(size_t(d.width) * d.height, frame.size());
	EXPECT_GT(jpegcheck::psnr(frame.data(), d.pixels.data(), frame.size()), 30.0);
}

// The pixels of a delivered BMP image of kW x kH (grey palette, rows from
// the top); empty for anything else.
std::vector<uint8_t> bmpPixels(const json &image)
{
	constexpr size_t pixelsAt = 54 + 256 * 4;
	if (!image.is_binary() || image.get_binary().size() != pixelsAt + kW * kH) {
		ADD_FAILURE() << "no BMP image of " << kW << " x " << kH << ": " << image.dump().substr(0, 200);
		return {};
	}
	return std::vector<uint8_t>(image.get_binary().begin() + pixelsAt, image.get_binary().end());
}

// "MeanGrey" of an execute reply's outputs; NaN when it has none.
double meanGreyOf(const json &reply)
{
	if (reply.contains("param") && reply["param"].contains("outputs"))
		for (const json &entry : reply["param"]["outputs"])
			if (entry.contains("MeanGrey"))
				return entry["MeanGrey"].get<double>();
	return std::nan("");
}

TEST_F(WsSession, OfflineToolUploadsAnImageRunsTheProgramAndEditsIt)
{
	connectCamera(true);
	if (HasFatalFailure())
		return;
	json state = command("get_state");
	ASSERT_FALSE(state["meta"].contains("error")) << state.dump();
	EXPECT_EQ(state["meta"]["VSM"]["offline"], true);

	// a configuration the offline input block cannot hold changes nothing
	json acq = command("image_acquisition");
	ASSERT_EQ(acq["param"]["imageWidth"], 1280) << acq.dump();
	const json offlineConfig = acq["param"];
	const auto changed = [&](const json &fields) {
		json c = offlineConfig;
		c.update(fields);
		return c;
	};
	const struct {
		const char *name;
		json config;
	} refused[] = {
		{ "width above its maximum", changed({ { "imageWidth", 1400 } }) },
		{ "larger than the input block", changed({ { "imageWidth", 4000 }, { "imageHeight", 4000 },
							   { "imageWidthMax", 4000 }, { "imageHeightMax", 4000 } }) },
	};
	for (const auto &c : refused) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(errorOf(command("image_acquisition", c.config))["errorId"], 77391);
	}
	EXPECT_EQ(command("image_acquisition")["param"], offlineConfig);
	acq = command("image_acquisition", changed({ { "imageWidth", kW }, { "imageHeight", kH },
						     { "imageWidthMax", kW }, { "imageHeightMax", kH } }));
	ASSERT_EQ(acq["param"]["imageWidth"], kW) << acq.dump();

	// the announced BMP upload goes into the input block
	const std::vector<uint8_t> frame = jpegcheck::testFrame(kW, kH);
	json announced = command("open_image", { { "transfer", "bmp" } });
	ASSERT_FALSE(announced["meta"].contains("error")) << announced.dump();
	client.send_binary(bmpFile(frame, kW, kH));
	EXPECT_EQ(next(client), json({ { "meta", { { "command", "open_image" }, { "active", 0 } } } }));

	json values = command("get_pixel_values", { { "x", { 0, 5, kW - 1 } }, { "y", { 0, 7, kH - 1 } } });
	EXPECT_EQ(values["param"]["v"], json({ frame[0], frame[7 * kW + 5], frame[kH * kW - 1] })) << values.dump();
	const struct {
		const char *name;
		json param;
		unsigned id;
	} pixelRefusals[] = {
		{ "no parameters", nullptr, 77293 },
		{ "no y", { { "x", { 1 } } }, 77294 },
		{ "lengths differ", { { "x", { 1, 2 } }, { "y", { 1 } } }, 77295 },
		{ "outside the image", { { "x", { kW } }, { "y", { 0 } } }, 77296 },
		{ "negative", { { "x", { 0 } }, { "y", { -1 } } }, 77296 },
	};
	for (const auto &c : pixelRefusals) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(errorOf(command("get_pixel_values", c.param))["errorId"], c.id);
	}

	json run = command("execute");
	ASSERT_FALSE(run["meta"].contains("error")) << run.dump();
	EXPECT_NEAR(meanGreyOf(run), mean(frame), 1.0) << run.dump();

	// an image file of the camera comes back as JPEG
	const std::string path = dir + "/frame.bmp";
	std::ofstream(path, std::ios::binary) << bmpFile(frame, kW, kH);
	EXPECT_EQ(command("open_image", { { "type", "jpg" }, { "quality", 90 }, { "path", path } })["meta"]["active"], 1);
	expectJpegOf(next(client), frame);
	json done = next(client);
	EXPECT_EQ(done["meta"]["active"], 0) << done.dump();
	EXPECT_EQ(done["param"]["quality"], 90) << done.dump();

	// a region of interest set and read back
	const json region = { { { "type", "region" }, { "format", "region_rle" }, { "y", { 3 } }, { "x1", { 4 } },
				{ "x2", { 9 } }, { "operation", "add" } } };
	json set = command("ROI", { { "function", "Blobs" }, { "ROI", json::array({ region }) } });
	ASSERT_FALSE(set["meta"].contains("error")) << set.dump();
	json read = command("ROI", { { "function", "Blobs" } });
	ASSERT_FALSE(read["meta"].contains("error")) << read.dump();
	EXPECT_EQ(read["param"][0]["ROI@0"], set["param"][0]["ROI@0"]);
	EXPECT_EQ(read["param"][0]["ROI@0"][0][0]["x2"], json({ 9 }));

	// the function's document, edited and stored in its directory
	json merged = command("document", { { "function", "Blobs" }, { "merge", { { "title", "edited" } } } });
	ASSERT_FALSE(merged["meta"].contains("error")) << merged.dump();
	EXPECT_EQ(command("document", { { "function", 2 }, { "subset", "/title" } })["param"], "edited");
	std::ifstream stored(work + "/instances/2/SUI.json");
	EXPECT_EQ(json::parse(stored)["title"], "edited");

	// the program loaded anew runs on the image still in the input block
	json loaded = command("init_vp", { { "path", work } });
	ASSERT_FALSE(loaded["meta"].contains("error")) << loaded.dump();
	EXPECT_NEAR(meanGreyOf(command("execute")), mean(frame), 1.0);
}

TEST_F(WsSession, OnlineToolGetsTheNextImageWhileEveryImageReturnsWithResults)
{
	connectCamera(false);
	if (HasFatalFailure())
		return;
	EXPECT_EQ(command("get_state")["meta"]["VSM"]["offline"], false);
	// only offline mode loads programs
	EXPECT_EQ(errorOf(command("init_vp", { { "path", work } }))["errorId"], 77413);

	// the request is answered by the next image, which the program runs too
	const json request = { { "meta", { { "command", "open_image" } } },
			       { "param", { { "type", "jpg" }, { "quality", 90 }, { "perform_cyclic", true } } } };
	client.send_text(request.dump());
	EXPECT_EQ(next(client), json({ { "meta", { { "command", "open_image" }, { "active", 1 } } } }));
	const std::vector<uint8_t> frame = jpegcheck::testFrame(kW, kH, 3);
	const Outputs delivered = post(frame, 77);
	EXPECT_EQ(delivered.status, 0u);
	EXPECT_NEAR(delivered.meanGrey, mean(frame), 1.0);
	EXPECT_EQ(delivered.netTime, 77);

	json first = next(client);
	EXPECT_EQ(first["meta"]["command"], "open_image") << first.dump();
	EXPECT_EQ(first["meta"]["active"], 1) << first.dump();
	EXPECT_EQ(first["meta"]["offline"], false) << first.dump();
	expectJpegOf(next(client), frame);
	EXPECT_EQ(next(client)["meta"]["active"], 0);

	// the delivered image is the tool's to inspect
	json values = command("get_pixel_values", { { "x", { 0, kW - 1 } }, { "y", { 0, kH - 1 } } });
	EXPECT_EQ(values["param"]["v"], json({ frame[0], frame[kH * kW - 1] })) << values.dump();
	EXPECT_EQ(command("image_acquisition")["param"]["imageWidth"], kW);

	// images go on without the tool, each with its results
	for (uint8_t grey : { 20, 140, 230 }) {
		SCOPED_TRACE(int(grey));
		const Outputs o = post(std::vector<uint8_t>(kW * kH, grey), grey);
		EXPECT_EQ(o.status, 0u);
		EXPECT_EQ(o.meanGrey, grey);
		EXPECT_EQ(o.netTime, grey);
	}

	// a diagnosis package is for offline mode: refused with its reply; an
	// announced image is taken online too, into the host blocks
	const std::vector<uint8_t> uploaded = jpegcheck::testFrame(kW, kH, 5);
	for (const char *transfer : { "tgz", "bmp" }) {
		SCOPED_TRACE(transfer);
		const bool package = std::string(transfer) == "tgz";
		json announced = command("open_image", { { "transfer", transfer } });
		EXPECT_EQ(announced, json({ { "meta", { { "command", "open_image" }, { "active", 0 } } } }));
		client.send_binary(package ? std::string("\x1f\x8b\x08\x00not a package", 17)
					   : bmpFile(uploaded, kW, kH));
		json reply = next(client);
		EXPECT_EQ(reply["meta"]["command"], "open_image") << reply.dump();
		if (package)
			EXPECT_EQ(reply["meta"]["errorId"], 77413) << reply.dump();
		else
			EXPECT_EQ(reply, json({ { "meta", { { "command", "open_image" }, { "active", 0 } } } }));
	}
	values = command("get_pixel_values", { { "x", { 0, kW - 1 } }, { "y", { 0, kH - 1 } } });
	EXPECT_EQ(values["param"]["v"], json({ uploaded[0], uploaded[kH * kW - 1] })) << values.dump();
	EXPECT_EQ(post(std::vector<uint8_t>(kW * kH, 50), 1).meanGrey, 50u);

	// the upload set keep_image: the live view shows the uploaded image
	// until the tool sends "keep_image": false
	const std::vector<uint8_t> live = jpegcheck::testFrame(kW, kH, 9);
	ASSERT_NE(live, uploaded);
	const auto liveView = [&](const json &param) {
		client.send_text(json({ { "meta", { { "command", "open_image" } } }, { "param", param } }).dump());
		EXPECT_EQ(next(client)["meta"]["active"], 1);
		post(live, 3);
		EXPECT_EQ(next(client)["meta"]["active"], 1);
		const json image = next(client);
		EXPECT_EQ(next(client)["meta"]["active"], 0);
		return bmpPixels(image);
	};
	EXPECT_EQ(liveView({ { "type", "bmp" } }), uploaded) << "kept from the upload";
	EXPECT_EQ(liveView({ { "type", "bmp" }, { "keep_image", false } }), live) << "live again";
	EXPECT_EQ(liveView({ { "type", "bmp" } }), live) << "and stays live";

	// every image the FPGA handed over came back
	ZfcStats st{};
	ASSERT_EQ(zfcStats(ctl, &st), 0);
	EXPECT_EQ(st.imgPosted, 8u);
	EXPECT_EQ(st.results, st.imgPosted);
	EXPECT_EQ(st.imgRefused, 0u);
}

// The tool that announced an upload left: its successor's binary data is
// not taken for it.
TEST_F(WsSession, AnnouncedUploadEndsWithTheClientThatMadeIt)
{
	connectCamera(true);
	if (HasFatalFailure())
		return;
	ASSERT_FALSE(command("open_image", { { "transfer", "bmp" } })["meta"].contains("error"));
	client.close();
	WsTestClient next_tool;
	connect(next_tool);
	next_tool.send_binary(bmpFile(std::vector<uint8_t>(1280 * 1024, 7), 1280, 1024));
	json reply = next(next_tool);
	EXPECT_EQ(reply["meta"]["command"], "<binary>") << reply.dump();
	EXPECT_EQ(reply["meta"]["errorId"], 77919) << reply.dump();
}

// A request whose tool left is not answered: the next image is an ordinary
// run, and the next tool gets nothing it did not ask for.
TEST_F(WsSession, ImageRequestEndsWithTheClientThatMadeIt)
{
	connectCamera(false);
	if (HasFatalFailure())
		return;
	client.send_text(json({ { "meta", { { "command", "open_image" } } }, { "param", { { "type", "bmp" } } } }).dump());
	EXPECT_EQ(next(client)["meta"]["active"], 1);
	client.close();
	WsTestClient next_tool;
	connect(next_tool);
	// the new tool is answered: the server is past the old tool's leaving
	next_tool.send_text(json({ { "meta", { { "command", "get_state" } } } }).dump());
	json state = next(next_tool);
	ASSERT_EQ(state["meta"]["command"], "get_state") << state.dump();
	const Outputs o = post(std::vector<uint8_t>(kW * kH, 90), 5);
	EXPECT_EQ(o.meanGrey, 90u) << "a run, not a delivery with zeroed results";
	next_tool.send_text(json({ { "meta", { { "command", "get_state" } } } }).dump());
	json after = next(next_tool);
	EXPECT_EQ(after["meta"]["command"], "get_state") << "no image was delivered: " << after.dump();
}

// A manager whose websocket port is taken (as by a second camera session on
// one host) says so once, processes its images all the same, and ends
// cleanly when the camera stops: no abort at its exit.
TEST_F(WsSession, AManagerWhosePortIsTakenSaysSoOnceAndExitsCleanly)
{
	boost::asio::io_context io;
	boost::asio::ip::tcp::acceptor other(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), kWsPort));
	startSession(false);
	if (HasFatalFailure())
		return;
	EXPECT_EQ(postGrey(90, 5).meanGrey, 90u);
	ASSERT_TRUE(stopAll());
	EXPECT_EQ(ipm->wait(0ms), 0) << "128 + signal, or the manager's failure";
	const std::string output = ipm->stdoutText() + ipm->stderrText();
	const auto count = [&output](const std::string &part) {
		size_t n = 0;
		for (size_t at = output.find(part); at != std::string::npos; at = output.find(part, at + 1))
			n++;
		return n;
	};
	EXPECT_EQ(count("Start listening failed"), 1u);
	EXPECT_EQ(count("listening failed"), 1u) << "nothing more about it at the exit";
	EXPECT_EQ(count("terminate called"), 0u);
}

} // namespace
