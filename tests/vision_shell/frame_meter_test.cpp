/*
 * Checks that a FrameMeter, fed a client's raw bytes, skips the HTTP request head and then counts
 * WebSocket frames and data payload the same way however the bytes are split. The frame builder
 * and the case table produce streams with their expected results; feed() runs a stream through a
 * fresh meter, adding up what take() returns per chunk and reading the meter's lasting state once
 * at the end. The meter must see the request head before frames, and a broken stream stays broken.
 */
#include "frame_meter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace frame_meter_test {

const std::string request_head =
	"GET /ws HTTP/1.1\r\nHost: camera\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
	"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// Opcodes from 0x8 up are control frames. The reserved values 0x3, 0x4 and 0xb are written as
// plain numbers in the tests that need them.
constexpr unsigned op_cont = 0x0, op_text = 0x1, op_binary = 0x2, op_close = 0x8, op_ping = 0x9,
		   op_pong = 0xa;
constexpr bool fin = true, more = false;
// As the default for `sent` it is never below the length, so the whole payload is appended.
constexpr std::uint64_t all = UINT64_MAX;

// A frame header and the first `sent` bytes of its payload.
std::string frame(bool final, unsigned opcode, std::uint64_t length, bool masked = true,
		  std::uint64_t sent = all)
{
	std::string out;
	// The final flag is the top bit and the opcode the low four: a final binary frame starts with
	// 0x82, an unfinished text frame with 0x01.
	out += static_cast<char>((final ? 0x80 : 0x00) | opcode);
	const char mask_bit = masked ? '\x80' : '\0';
	// The shortest length form is used: 125 fits in the second byte, 126 becomes 126, 0x00, 0x7e,
	// and 65536 takes 127 and eight bytes.
	if (length < 126) {
		out += static_cast<char>(mask_bit | static_cast<char>(length));
	} else if (length <= 0xffff) {
		out += static_cast<char>(mask_bit | 126);
		out += static_cast<char>(length >> 8);
		out += static_cast<char>(length & 0xff);
	} else {
		out += static_cast<char>(mask_bit | 127);
		// Most significant byte first. A length of 1 << 63 goes out unchanged, which the case with
		// the top bit set relies on.
		for (int shift = 56; shift >= 0; shift -= 8)
			out += static_cast<char>((length >> shift) & 0xff);
	}
	// The key only lengthens the header by four bytes; the payload is not XORed with it, since the
	// expected results depend on byte counts alone.
	if (masked)
		out += "\x12\x34\x56\x78";
	// The header still announces the full length, so a huge frame can be tested without allocating
	// its payload.
	out.append(static_cast<std::size_t>(std::min(length, sent)), 'x');
	return out;
}

std::string repeat(const std::string& piece, int times)
{
	std::string out;
	for (int i = 0; i < times; ++i)
		out += piece;
	return out;
}

struct State {
	std::uint64_t frames;
	// Payload of data frames only: with pings and a close between fragments of 3, 2 and 1 bytes it
	// is 6, while `frames` counts the control frames too.
	std::uint64_t data_payload;
	bool in_message;
	// Data frames of the message still open, 0 when there is none. Control frames in between don't
	// count.
	std::uint64_t message_frames;
	std::uint64_t message_payload;
	bool broken;
};

bool operator==(const State& a, const State& b)
{
	return a.frames == b.frames && a.data_payload == b.data_payload && a.in_message == b.in_message &&
	       a.message_frames == b.message_frames && a.message_payload == b.message_payload &&
	       a.broken == b.broken;
}

// Lets a failed EXPECT_EQ print the fields by name.
std::ostream& operator<<(std::ostream& out, const State& s)
{
	return out << "{frames " << s.frames << ", data payload " << s.data_payload << ", in message "
		   << s.in_message << ", message frames " << s.message_frames << ", message payload "
		   << s.message_payload << ", broken " << s.broken << "}";
}

// Feeds the stream in chunks of at most `chunk` bytes (0: at once).
State feed(const std::string& stream, std::size_t chunk)
{
	FrameMeter meter;
	State state{};
	// An empty stream gives a step of 0, but then the loop never runs.
	const std::size_t step = chunk ? chunk : stream.size();
	for (std::size_t at = 0; at < stream.size(); at += step) {
		const std::size_t size = std::min(step, stream.size() - at);
		// take() reports only what this chunk added, hence the sums.
		const FrameMeter::Seen seen = meter.take(stream.data() + at, size);
		state.frames += seen.frames;
		state.data_payload += seen.data_payload;
	}
	state.in_message = meter.in_message();
	state.message_frames = meter.message_frames();
	state.message_payload = meter.message_payload();
	state.broken = meter.broken();
	return state;
}

struct Case {
	const char* name;
	std::string frames; // after the request head
	State expected;
};

std::vector<Case> cases()
{
	// These add 1000 frames and no payload: between fragments of 10 and 7 bytes the totals are
	// 1002 frames and 17 bytes.
	const std::string many_empty = repeat(frame(more, op_cont, 0), 1000);
	// Expected values follow the order of State's fields. A message stays open until its final
	// frame's payload is complete, so 1000 of 65536 bytes leave it open with 1 frame; once
	// complete, its counts return to 0. A frame that breaks the stream is not counted, and an open
	// message keeps its counts.
	return {
		{"text_frame_whole", frame(fin, op_text, 5, false), {1, 5, false, 0, 0, false}},
		{"masked_length_0", frame(fin, op_binary, 0), {1, 0, false, 0, 0, false}},
		{"masked_length_125", frame(fin, op_binary, 125), {1, 125, false, 0, 0, false}},
		{"masked_length_126", frame(fin, op_binary, 126), {1, 126, false, 0, 0, false}},
		{"masked_length_65535", frame(fin, op_binary, 65535), {1, 65535, false, 0, 0, false}},
		{"masked_length_65536", frame(fin, op_binary, 65536), {1, 65536, false, 0, 0, false}},
		{"two_whole_messages", frame(fin, op_text, 3) + frame(fin, op_binary, 300),
		 {2, 303, false, 0, 0, false}},
		{"single_frame_on_its_way", frame(fin, op_binary, 65536, true, 1000),
		 {1, 1000, true, 1, 1000, false}},
		{"largest_length_header_only", frame(fin, op_binary, UINT64_MAX >> 1, true, 0),
		 {1, 0, true, 1, 0, false}},
		{"text_then_1000_empty_then_final",
		 frame(more, op_text, 10) + many_empty + frame(fin, op_cont, 7),
		 {1002, 17, false, 0, 0, false}},
		{"text_then_1000_empty_unfinished", frame(more, op_text, 10) + many_empty,
		 {1001, 10, true, 1001, 10, false}},
		{"final_frame_partly_sent",
		 frame(more, op_text, 10) + frame(fin, op_cont, 500, true, 200),
		 {2, 210, true, 2, 210, false}},
		{"controls_between_fragments",
		 frame(more, op_text, 3) + frame(fin, op_ping, 4) + frame(more, op_cont, 2) +
			 frame(fin, op_pong, 0) + frame(fin, op_cont, 1) + frame(fin, op_close, 2),
		 {6, 6, false, 0, 0, false}},
		{"controls_inside_unfinished_message",
		 frame(more, op_binary, 3) + frame(fin, op_ping, 125) + frame(more, op_cont, 2) +
			 frame(fin, op_pong, 4, false),
		 {4, 5, true, 2, 5, false}},
		{"message_after_fragmented_one",
		 frame(more, op_text, 3) + frame(fin, op_cont, 1) + frame(more, op_binary, 8),
		 {3, 12, true, 1, 8, false}},
		// Broken streams: what came before counts, nothing after.
		{"length_with_top_bit", frame(fin, op_text, 2) + frame(fin, op_binary, 1ull << 63, true, 0) +
						 frame(fin, op_text, 4),
		 {1, 2, false, 0, 0, true}},
		{"reserved_data_opcode", frame(fin, 0x3, 1) + frame(fin, op_text, 4), {0, 0, false, 0, 0, true}},
		{"reserved_control_opcode", frame(more, op_text, 2) + frame(fin, 0xb, 0) + frame(fin, op_cont, 4),
		 {1, 2, true, 1, 2, true}},
		{"continuation_without_message", frame(fin, op_cont, 3), {0, 0, false, 0, 0, true}},
		{"new_message_inside_message", frame(more, op_text, 3) + frame(fin, op_text, 3),
		 {1, 3, true, 1, 3, true}},
		{"control_over_125_bytes", frame(fin, op_ping, 126), {0, 0, false, 0, 0, true}},
		{"fragmented_control", frame(more, op_ping, 1), {0, 0, false, 0, 0, true}},
	};
}

TEST(FrameMeter, CountsFramesAndPayloadAlikeInAnyChunking)
{
	for (const Case& c : cases()) {
		SCOPED_TRACE(c.name);
		const std::string stream = request_head + c.frames;
		// One chunk holds the request head and the first frames.
		EXPECT_EQ(feed(stream, 0), c.expected);
		// Single bytes split each header, length and mask at every possible place.
		EXPECT_EQ(feed(stream, 1), c.expected);
		EXPECT_EQ(feed(stream, 7), c.expected);
		EXPECT_EQ(feed(stream, 4096), c.expected);
	}
}

TEST(FrameMeter, CountsAFrameOnTheByteThatEndsItsHeader)
{
	// 2 bytes, a 64-bit length, a mask: 14 header bytes, then the payload.
	const std::string stream = frame(fin, op_binary, 65536, true, 3);
	FrameMeter meter;
	meter.take(request_head.data(), request_head.size());
	// Bytes 0 to 12 leave the header one mask byte short, so nothing may be counted yet.
	for (std::size_t i = 0; i < 13; ++i) {
		const FrameMeter::Seen seen = meter.take(&stream[i], 1);
		EXPECT_EQ(seen.frames, 0u) << "byte " << i;
		EXPECT_EQ(seen.data_payload, 0u) << "byte " << i;
	}
	// The opcode has been known since the first byte, but the message opens only with the complete
	// header.
	EXPECT_FALSE(meter.in_message());
	EXPECT_EQ(meter.take(&stream[13], 1).frames, 1u);
	EXPECT_TRUE(meter.in_message());
	const FrameMeter::Seen rest = meter.take(&stream[14], 3);
	EXPECT_EQ(rest.frames, 0u);
	EXPECT_EQ(rest.data_payload, 3u);
	EXPECT_EQ(meter.message_payload(), 3u);
}

TEST(FrameMeter, ReadsNoFramesInsideTheRequestHead)
{
	// Bytes of the head that would read as frames, and near-ends of the
	// head ("\r\n\r" then not "\n", "\r\r\n") that must not end it.
	const std::string head = "GET /\x81\x85 HTTP/1.1\r\nX: \x82\x05\r\n\rA: 1\r\r\nB: \x88\x7f\r\n\r\n";
	const std::string stream = head + frame(fin, op_text, 4);
	// Chunks of 1 and 3 bytes split the blank line that ends the head, so a partial match must
	// carry over between calls.
	for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
		SCOPED_TRACE(chunk);
		EXPECT_EQ(feed(stream, chunk), (State{1, 4, false, 0, 0, false}));
	}
	// Without the end of the head, nothing is read as frames.
	EXPECT_EQ(feed(frame(fin, op_text, 4) + frame(fin, op_text, 4), 0), (State{0, 0, false, 0, 0, false}));
}

TEST(FrameMeter, TakesNothingOnceBroken)
{
	FrameMeter meter;
	const std::string broken = request_head + frame(fin, 0x4, 0);
	meter.take(broken.data(), broken.size());
	ASSERT_TRUE(meter.broken());
	// Unfinished on purpose: if it were read, it would open a message and in_message() would be
	// true.
	const std::string good = frame(more, op_text, 9);
	const FrameMeter::Seen seen = meter.take(good.data(), good.size());
	EXPECT_EQ(seen.frames, 0u);
	EXPECT_EQ(seen.data_payload, 0u);
	EXPECT_FALSE(meter.in_message());
	EXPECT_TRUE(meter.broken());
}

} // namespace frame_meter_test
