// Reads a websocket client's incoming bytes as the transport reads them (in
// order, in chunks of any size) and tells from the frame headers alone what
// frames they held and how much of a message the server holds, so a peer is
// costed by every frame it sends, empty ones too, before any parser sees
// them. The opening HTTP request is skipped up to the end of its headers.
#ifndef VISION_SHELL_FRAME_METER_H
#define VISION_SHELL_FRAME_METER_H

#include <cstddef>
#include <cstdint>

class FrameMeter {
public:
	struct Seen {
		unsigned frames = 0;            // frame headers completed in these bytes: data, continuation and control alike, empty or not
		std::uint64_t data_payload = 0; // payload bytes of data and continuation frames in these bytes
	};

	// Reads the next bytes of the stream; O(size), no allocation.
	Seen take(const char* bytes, std::size_t size);

	// A data message has begun and its final frame has not ended: from
	// its first frame's header until the end of its FIN frame's payload
	// (so a single large frame on its way counts too).
	bool in_message() const { return in_message_; }
	// Data/continuation frames of the message in the making (0 when none).
	std::uint64_t message_frames() const { return message_frames_; }
	// Its payload bytes so far (what the server holds of it).
	std::uint64_t message_payload() const { return message_payload_; }
	// The stream is not websocket framing (reserved opcode, 64-bit length
	// with its top bit set, a control frame fragmented or over 125 bytes,
	// a continuation with no message or a new message inside one): the
	// meter stops judging and takes nothing more.
	bool broken() const { return broken_; }

private:
	enum class Phase { request, header, payload, broken };

	void take_request(const char* bytes, std::size_t size, std::size_t& at);
	void take_header(const char* bytes, std::size_t size, std::size_t& at, Seen& seen);
	void take_payload(std::size_t size, std::size_t& at, Seen& seen);
	void header_done(Seen& seen);
	void frame_done();
	void fail();

	// The longest header: 2 bytes, a 64-bit length, a 4-byte mask.
	static constexpr std::size_t max_header = 14;

	Phase phase_ = Phase::request;
	unsigned request_match_ = 0;    // bytes of "\r\n\r\n" matched so far
	unsigned char header_[max_header] = {};
	std::size_t header_have_ = 0;
	std::size_t header_need_ = 2;   // known once the second byte is in
	std::uint64_t payload_left_ = 0; // of the frame being read
	bool frame_data_ = false;       // the frame being read is data or continuation
	bool frame_fin_ = false;
	bool in_message_ = false;
	std::uint64_t message_frames_ = 0;
	std::uint64_t message_payload_ = 0;
	bool broken_ = false;
};

#endif
