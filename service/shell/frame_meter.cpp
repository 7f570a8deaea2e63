/*
 * Walks a byte stream through phases kept between calls, so a header or payload may be split at
 * any byte. take() passes one shared position to the step for the current phase; header_done()
 * judges a complete header and sets the payload count, and frame_done() makes way for the next
 * header. The framing checks run before the frame and message counters change, so a refused frame
 * is not counted.
 */
#include "frame_meter.h"

#include <algorithm>

namespace {

constexpr unsigned meter_op_continuation = 0x0;
constexpr unsigned meter_op_text = 0x1;
constexpr unsigned meter_op_binary = 0x2;
constexpr unsigned meter_op_close = 0x8;
constexpr unsigned meter_op_pong = 0xa;

constexpr char request_head_end[] = "\r\n\r\n";

} // namespace

FrameMeter::Seen FrameMeter::take(const char* bytes, std::size_t size)
{
	Seen seen;
	std::size_t at = 0;
	while (at < size) {
		switch (phase_) {
		case Phase::request:
			take_request(bytes, size, at);
			break;
		case Phase::header:
			take_header(bytes, size, at, seen);
			break;
		case Phase::payload:
			take_payload(size, at, seen);
			break;
		case Phase::broken:
			return seen;
		}
	}
	return seen;
}

void FrameMeter::take_request(const char* bytes, std::size_t size, std::size_t& at)
{
	while (at < size) {
		const char c = bytes[at++];
		if (c == request_head_end[request_match_])
			++request_match_;
		else
			// Only '\r' can start the end again.
			request_match_ = c == '\r' ? 1 : 0;
		// The match must stop at 4, or the next byte would be compared with the array's closing
		// zero; what is left of the chunk is read as frames.
		if (request_match_ == 4) {
			phase_ = Phase::header;
			return;
		}
	}
}

void FrameMeter::take_header(const char* bytes, std::size_t size, std::size_t& at, Seen& seen)
{
	while (at < size && header_have_ < header_need_) {
		header_[header_have_++] = static_cast<unsigned char>(bytes[at++]);
		if (header_have_ != 2)
			continue;
		const unsigned length7 = header_[1] & 0x7fu;
		const bool masked = (header_[1] & 0x80u) != 0;
		// A second byte of 0xfe means length7 126 and a mask, so the header needs 2 + 2 + 4 = 8
		// bytes and the loop goes on.
		header_need_ = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + (masked ? 4 : 0);
	}
	if (header_have_ == header_need_)
		header_done(seen);
}

void FrameMeter::header_done(Seen& seen)
{
	const unsigned opcode = header_[0] & 0x0fu;
	const bool fin = (header_[0] & 0x80u) != 0;
	const unsigned length7 = header_[1] & 0x7fu;
	std::uint64_t length = length7;
	if (length7 == 126) {
		length = (std::uint64_t{header_[2]} << 8) | header_[3];
	} else if (length7 == 127) {
		length = 0;
		for (std::size_t i = 2; i < 10; ++i)
			length = (length << 8) | header_[i];
		if (length >> 63)
			return fail();
	}

	const bool data = opcode == meter_op_continuation || opcode == meter_op_text || opcode == meter_op_binary;
	const bool control = opcode >= meter_op_close && opcode <= meter_op_pong;
	if (!data && !control)
		return fail();
	if (control && (!fin || length > 125))
		return fail();
	if (opcode == meter_op_continuation && !in_message_)
		return fail();
	if ((opcode == meter_op_text || opcode == meter_op_binary) && in_message_)
		return fail();

	++seen.frames;
	frame_data_ = data;
	frame_fin_ = fin;
	// A ping between fragments skips this, so the next continuation still finds its message open.
	if (data) {
		in_message_ = true;
		++message_frames_;
	}
	payload_left_ = length;
	header_have_ = 0;
	header_need_ = 2;
	// The payload step needs another byte to run, so an empty final frame at a chunk's end would
	// else leave in_message_ set.
	if (payload_left_ == 0)
		frame_done();
	else
		phase_ = Phase::payload;
}

void FrameMeter::take_payload(std::size_t size, std::size_t& at, Seen& seen)
{
	const std::uint64_t step = std::min<std::uint64_t>(payload_left_, size - at);
	at += static_cast<std::size_t>(step);
	payload_left_ -= step;
	if (frame_data_) {
		seen.data_payload += step;
		message_payload_ += step;
	}
	if (payload_left_ == 0)
		frame_done();
}

void FrameMeter::frame_done()
{
	phase_ = Phase::header;
	if (frame_data_ && frame_fin_) {
		in_message_ = false;
		message_frames_ = 0;
		message_payload_ = 0;
	}
}

void FrameMeter::fail()
{
	phase_ = Phase::broken;
	broken_ = true;
}
