// The client against the vision runtime's own websocket server on loopback,
// wired to the sample program in offline mode as the runtime wires them:
// each run is a connection of its own, as a person runs the tool.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "command_client.h"
#include "runtime_on_loopback.h"
#include "printed_replies.h"
#include "reply_kind.h"
#include "test_environment.h"
#include "websocket_server.h"

using nlohmann::json;

namespace {

namespace fs = std::filesystem;

// Both streams are kept as text, so a failed expectation can show what the client printed after
// the client itself is gone.
struct ClientRun {
	Outcome outcome;
	std::string out, err;
};

// A grey BMP of the offline configuration (1280 x 1024), every pixel v.
std::string grey_bmp(uint8_t v)
{
	// The braces zero the whole configuration; the image size is then set on top.
	ipsm_acq_config_versioned config{};
	config.v100.imageWidth = 1280;
	config.v100.imageHeight = 1024;
	// One byte per pixel: 1280 x 1024 gives 1310720 bytes.
	std::vector<uint8_t> pixels(1280 * 1024, v);
	BmpWrapper bmp(pixels.data(), config);
	// Copied by pointer range, because the file holds zero bytes and the wrapper that owns them
	// ends with this function.
	return std::string(bmp.data(), bmp.data() + bmp.size());
}

class ClientOnRuntime : public testing::Test, protected RuntimeOnLoopback {
protected:
	// Only the path is set here; the test does not create the directory.
	void SetUp() override { images = dir.path() + "/received"; }

	// With no argument command_text stays unset, which is what the upload tests need: they choose
	// their upload file instead.
	ClientOptions options(const json& command = nullptr)
	{
		ClientOptions o;
		o.server = {"127.0.0.1", port()};
		o.timeout = std::chrono::seconds(60);
		o.output_dir = images;
		if (!command.is_null())
			o.command_text = command.dump();
		return o;
	}

	// Each call builds a fresh client and fresh streams. What one run leaves for the next is
	// therefore in the runtime or in the image directory, never in the client object.
	ClientRun run(const ClientOptions& o, const std::string& upload = "")
	{
		// An empty stream in place of standard input: a read from it ends at once instead of
		// blocking the test.
		std::istringstream no_input;
		std::ostringstream out, err;
		CommandClient client(o, out, err);
		Outcome outcome = client.run(load_command(o, no_input), upload);
		return {outcome, out.str(), err.str()};
	}

	ClientRun command(const std::string& name, const json& param = nullptr)
	{
		// The inner double braces make an object of one pair. "execute" gives
		// {"meta":{"command":"execute"}}, while single braces around two strings would give an
		// array.
		json c = {{"meta", {{"command", name}}}};
		if (!param.is_null())
			c["param"] = param;
		return run(options(c));
	}

	std::string images;
};

std::vector<json> printed_replies(const std::string& out)
{
	return read_printed(out).replies;
}

TEST_F(ClientOnRuntime, OpenImageSavesTheImageAndEndsAtTheFinalReply)
{
	dir.put("frame.bmp", grey_bmp(77));
	ClientRun r = command("open_image", {{"type", "bmp"}, {"path", dir.file("frame.bmp")}});
	ASSERT_EQ(r.outcome, Outcome::succeeded) << r.out << r.err;

	// Number 0001 holds only while no earlier image lies in the directory.
	const std::string saved = images + "/image-0001.bmp";
	EXPECT_EQ(read_printed(r.out).saved, std::vector<std::string>{saved}) << r.out;
	std::ifstream in(saved, std::ios::binary);
	// The extra parentheses around the first iterator keep this from being parsed as a function
	// declaration.
	std::string bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	ASSERT_EQ(image_format(bmp), ImageFormat::bmp);
	// 1280 is a multiple of 4, so BMP rows carry no padding and the last byte of the file is a
	// pixel.
	EXPECT_EQ(bmp.back(), char(77));

	// "active" 1 before the image, the options with "active" 0 last
	std::vector<json> replies = printed_replies(r.out);
	// Fatal on purpose, since the next lines index both replies.
	ASSERT_EQ(replies.size(), 2u) << r.out;
	EXPECT_EQ(replies[0]["meta"]["active"], 1);
	EXPECT_EQ(replies[1]["meta"]["active"], 0);
	EXPECT_EQ(replies[1]["param"]["format"], "bmp");
	// read_printed separates images from replies and so loses their order. The raw text is
	// searched instead: the first "saved " must precede the last "active" 0.
	EXPECT_LT(r.out.find("saved "), r.out.rfind("\"active\": 0"));
}

TEST_F(ClientOnRuntime, UploadedImageIsWhatTheNextRunsExecuteSees)
{
	dir.put("frame.bmp", grey_bmp(40));
	ClientOptions up = options();
	up.upload = UploadKind::bmp;
	up.upload_file = dir.file("frame.bmp");
	ClientRun u = run(up, load_upload(up));
	ASSERT_EQ(u.outcome, Outcome::succeeded) << u.out << u.err;
	// the announcement's reply, then the upload's
	EXPECT_EQ(printed_replies(u.out).size(), 2u) << u.out;

	// the upload keeps the host blocks over the client's departure
	ClientRun e = command("execute");
	ASSERT_EQ(e.outcome, Outcome::succeeded) << e.out << e.err;
	std::vector<json> replies = printed_replies(e.out);
	// back() below is undefined on an empty vector.
	ASSERT_FALSE(replies.empty()) << e.out;
	// Without this flag a reply that lacks MeanGrey would pass, as the loop would then check
	// nothing.
	bool found = false;
	for (const json& entry : replies.back()["param"]["outputs"])
		if (entry.contains("MeanGrey")) {
			found = true;
			// Every pixel of the uploaded frame is 40, so its mean is 40 as well.
			EXPECT_NEAR(entry["MeanGrey"].get<double>(), 40.0, 0.5);
		}
	EXPECT_TRUE(found) << e.out;
}

TEST_F(ClientOnRuntime, ErrorRepliesGiveStatusOne)
{
	ClientRun unknown = command("tech_model");
	EXPECT_EQ(unknown.outcome, Outcome::failed);
	EXPECT_NE(unknown.out.find("77117"), std::string::npos) << unknown.out;

	// Here the command is known and only a parameter is refused, unlike the unknown command above.
	ClientRun quality = command("open_image", {{"type", "jpg"}, {"quality", 101}});
	EXPECT_EQ(quality.outcome, Outcome::failed);

	// an upload that is no image: refused, and the announcement stays
	dir.put("not.bmp", "GIF89a");
	ClientOptions up = options();
	up.upload = UploadKind::bmp;
	up.upload_file = dir.file("not.bmp");
	ClientRun bad = run(up, load_upload(up));
	EXPECT_EQ(bad.outcome, Outcome::failed) << bad.out << bad.err;
	// The runtime's error number in the printed replies shows that the refusal came over the
	// connection and not from reading the file.
	EXPECT_NE(bad.out.find("77554"), std::string::npos) << bad.out;
}

TEST(ClientWithoutRuntime, NoListenerAndNoAnswerGiveStatusTwoWithAReason)
{
	ClientOptions o;
	o.command_text = R"({"meta":{"command":"get_state"}})";
	o.timeout = std::chrono::seconds(30);
	std::istringstream no_input;

	// a port nobody listens on: refused at once
	int probe = socket(AF_INET, SOCK_STREAM, 0);
	// The port stays 0, which asks the kernel to pick a free one at bind.
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Bound but not listening: a connection is refused, and no other program can take the port
	// while the socket stays open.
	ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
	socklen_t len = sizeof(a);
	// Reads back the port the kernel chose; it comes in network byte order, hence the ntohs below.
	ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
	o.server = {"127.0.0.1", ntohs(a.sin_port)};
	{
		std::ostringstream out, err;
		CommandClient client(o, out, err);
		EXPECT_EQ(client.run(load_command(o, no_input), ""), Outcome::unusable);
		// The text is matched only up to the colon because the port differs between runs.
		EXPECT_NE(err.str().find("cannot connect to ws://127.0.0.1:"), std::string::npos) << err.str();
	}

	// a listener that never answers the handshake: the deadline ends it
	ASSERT_EQ(listen(probe, 1), 0);
	// The kernel completes the TCP connection from the listen backlog without an accept, so the
	// client does connect and then waits. The 500 ms reappear in the message as "0.5 s".
	o.timeout = std::chrono::milliseconds(500);
	{
		std::ostringstream out, err;
		CommandClient client(o, out, err);
		EXPECT_EQ(client.run(load_command(o, no_input), ""), Outcome::unusable);
		EXPECT_NE(err.str().find("no reply to \"get_state\" within 0.5 s"), std::string::npos) << err.str();
	}
	close(probe);
}

} // namespace
