// Which reply ends the command the client sent, and what a binary message
// holds: a client that stops too early loses the image, one that stops too
// late waits for its timeout.
#include <gtest/gtest.h>

#include "reply_kind.h"

using nlohmann::json;

namespace {

struct ReplyCase {
	const char* reply;
	const char* command;
	ReplyKind kind;
};

class Reply : public testing::TestWithParam<ReplyCase> {};

TEST_P(Reply, IsClassifiedForTheCommandSent)
{
	const ReplyCase& c = GetParam();
	EXPECT_EQ(classify_reply(json::parse(c.reply), c.command), c.kind) << c.reply;
}

INSTANTIATE_TEST_SUITE_P(
	Table, Reply,
	testing::Values(
		ReplyCase{R"({"meta":{"command":"get_state","active":0},"param":{}})", "get_state", ReplyKind::done},
		// waiting for an image run, and the image on its way
		ReplyCase{R"({"meta":{"command":"execute","active":1}})", "execute", ReplyKind::progress},
		ReplyCase{R"({"meta":{"command":"open_image","active":1,"offline":false,"version":"5.0.0"}})",
			  "open_image", ReplyKind::progress},
		ReplyCase{R"({"meta":{"command":"open_image","active":0,"offline":false,"version":"5.0.0"},"param":{}})",
			  "open_image", ReplyKind::done},
		ReplyCase{R"({"meta":{"command":"init_vp"}})", "init_vp", ReplyKind::done},
		ReplyCase{R"({"meta":{"command":"execute","active":0,"error":1,"errorId":77556}})", "execute",
			  ReplyKind::failed},
		// the engine-error meta: "error" without "VSM"
		ReplyCase{R"({"meta":{"command":"execute","active":0,"error":1,"errorId":77552,"offline":true}})",
			  "execute", ReplyKind::failed},
		ReplyCase{R"({"meta":{"command":"tech_model","active":0,"error":1,"errorId":77117}})", "tech_model",
			  ReplyKind::failed},
		ReplyCase{R"({"meta":{"command":"<binary>","active":0,"error":1,"errorId":77919}})", "open_image",
			  ReplyKind::failed},
		// the answer to text the server could not parse
		ReplyCase{R"({"meta":{"error":1,"errorId":77733,"errorString":"x"}})", "get_state", ReplyKind::failed},
		// another client's command, and what is no reply at all
		ReplyCase{R"({"meta":{"command":"execute","active":0}})", "get_state", ReplyKind::other},
		ReplyCase{R"({"meta":{"command":"execute","active":0,"error":1}})", "get_state", ReplyKind::other},
		ReplyCase{R"({"meta":{"command":"<binary>","active":0}})", "open_image", ReplyKind::other},
		ReplyCase{R"({"meta":{"active":0}})", "get_state", ReplyKind::other},
		ReplyCase{R"({"meta":"get_state"})", "get_state", ReplyKind::other},
		ReplyCase{R"([{"meta":{"command":"get_state"}}])", "get_state", ReplyKind::other},
		ReplyCase{R"({"param":{}})", "get_state", ReplyKind::other}));

TEST(ReplyText, UndoesTheDoubledBackslashesOfTheRuntime)
{
	// the runtime sends {"p":"C:\\VP"} (a one-backslash string) as
	// {"p":"C:\\\\VP"}, a quote \" as \\"
	EXPECT_EQ(parse_reply_text(R"({"p":"C:\\\\VP"})")["p"], "C:\\VP");
	EXPECT_EQ(parse_reply_text(R"({"q":"say \\"hi\\""})")["q"], "say \"hi\"");
	// the plain reply to unparsable text is read as it is
	EXPECT_EQ(parse_reply_text(R"({"e":"a\\"})")["e"], "a\\");
	EXPECT_TRUE(parse_reply_text("not json").is_discarded());
}

TEST(BinaryMessage, IsKnownByItsMagicBytes)
{
	EXPECT_EQ(image_format(std::string("BM\x36\x00", 4)), ImageFormat::bmp);
	EXPECT_EQ(image_format(std::string("\xFF\xD8\xFF\xE0", 4)), ImageFormat::jpeg);
	EXPECT_EQ(image_format(std::string("\xFF\xD8", 2)), ImageFormat::unknown);
	EXPECT_EQ(image_format("B"), ImageFormat::unknown);
	EXPECT_EQ(image_format(""), ImageFormat::unknown);
	EXPECT_EQ(image_format("\x1f\x8b"), ImageFormat::unknown);
	EXPECT_STREQ(image_extension(ImageFormat::jpeg), "jpg");
}

} // namespace
