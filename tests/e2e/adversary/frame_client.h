// A websocket client that writes frames as it is told, fragments and all,
// and reads what the server sends at a pace it chooses: large messages are
// counted, not kept. Pings are answered between the frames it sends (the
// caller tells when a frame is half sent). Every call ends by its deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace adversary {

class FrameClient {
public:
	using clock = std::chrono::steady_clock;

	// A message (or control frame) the server sent: its opcode, its
	// length and, up to keepBytes, its payload.
	struct Received {
		unsigned char opcode;
		std::size_t length;
		std::string payload;
	};
	static constexpr std::size_t keepBytes = 64 * 1024;

	FrameClient() = default;
	~FrameClient();
	FrameClient(const FrameClient &) = delete;
	FrameClient &operator=(const FrameClient &) = delete;

	// Connects to 127.0.0.1:port (a receive buffer of receiveBuffer bytes
	// when given) and completes the opening handshake: true on "101".
	bool open(unsigned short port, std::chrono::milliseconds timeout, int receiveBuffer = 0);
	// A client frame: final or not, the opcode, the payload (masked).
	static std::string frame(bool final, unsigned char opcode, const std::string &payload);
	// Writes the bytes, all of them by the deadline: false when the
	// connection failed or the time ran out.
	bool send(const std::string &bytes, clock::time_point deadline);
	// Writes as much of the bytes as the kernel takes now: how many.
	std::size_t sendSome(const std::string &bytes);
	// Reads up to most bytes of what came, waiting up to timeout for the
	// first; false once the connection ended.
	bool pump(std::chrono::milliseconds timeout, std::size_t most = 1 << 20);
	// Messages and control frames completed so far, taken.
	std::vector<Received> take();
	// The largest message the server began to send, in bytes.
	std::size_t largestBegun() const { return largestBegun_; }
	// The server's close frame: its code and reason, once read.
	std::optional<int> closeCode() const { return closeCode_; }
	const std::string &closeReason() const { return closeReason_; }
	bool ended() const { return ended_; }
	// Whether the bytes sent so far end within a frame: pongs wait until
	// the frame is whole.
	void setInFrame(bool inFrame) { inFrame_ = inFrame; }
	// Drops the connection with a reset.
	void reset();

private:
	void parse();
	std::size_t rawSend(const std::string &bytes);

	int fd_ = -1;
	bool ended_ = false;
	std::string in_;
	// the frame being read: its head read, remaining payload bytes
	std::optional<Received> current_;
	std::size_t remaining_ = 0;
	std::vector<Received> done_;
	std::size_t largestBegun_ = 0;
	bool inFrame_ = false;
	std::string pongs_; // due, not yet sent
	bool pongBegun_ = false;
	std::optional<int> closeCode_;
	std::string closeReason_;
};

} // namespace adversary
