// A websocket client over a raw socket that reads only when told to, with
// a small receive buffer, so that what the server sends it piles up; it
// answers no ping by itself. Every operation ends by its deadline.
#ifndef TESTS_VISION_SHELL_SILENT_CLIENT_H
#define TESTS_VISION_SHELL_SILENT_CLIENT_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <atomic>
#include <thread>

#include <boost/asio.hpp>

class SilentClient {
public:
	using clock = std::chrono::steady_clock;
	// How long a write waits for the server to take the bytes: the server
	// reads them as it handles what came before, which takes longer where
	// all its work does (under the emulator).
	static constexpr std::chrono::seconds write_wait{10 * ZOQ_TIMEOUT_SCALE};

	// A frame the server sent: its opcode (1 text, 2 binary, 8 close, 9
	// ping, 10 pong) and payload.
	struct Frame {
		unsigned char opcode;
		std::string payload;

		// A close frame's status code; none when it has none.
		std::optional<int> close_code() const
		{
			if (opcode != 0x8 || payload.size() < 2)
				return std::nullopt;
			return static_cast<unsigned char>(payload[0]) << 8 | static_cast<unsigned char>(payload[1]);
		}
	};

	SilentClient();
	~SilentClient();
	SilentClient(const SilentClient&) = delete;
	SilentClient& operator=(const SilentClient&) = delete;
	// A websocket opening request for host:port, with the header lines
	// given (each ending in "\r\n") added.
	static std::string opening_request(const std::string& host, unsigned short port,
					   const std::string& more_headers = "");
	// Connects (TCP only), from the local address from when one is given;
	// false when that fails.
	bool connect(const std::string& host, unsigned short port,
		     std::chrono::milliseconds timeout = std::chrono::seconds(10), const std::string& from = "");
	// Sends the text (false when the write fails), and reads the response's
	// head (up to its blank line, nothing after it; none when the
	// connection ends or the time is up first); request() does both.
	bool send_request(const std::string& text);
	std::optional<std::string> read_response(std::chrono::milliseconds timeout = std::chrono::seconds(10));
	std::optional<std::string> request(const std::string& text,
					   std::chrono::milliseconds timeout = std::chrono::seconds(10));
	// Connects and completes the opening handshake; true on "101".
	bool open(const std::string& host, unsigned short port,
		  std::chrono::milliseconds timeout = std::chrono::seconds(10));
	unsigned short local_port() const;
	// Ends sending (a half-close: the peer reads the end, this side still
	// reads).
	void shutdown_send();
	// Drops the connection with a reset, leaving nothing behind.
	void reset();
	// Sends the start of a binary message: a frame announcing length
	// payload bytes, followed by the first sent of them (masked, as a
	// client must).
	bool send_binary_start(uint64_t length, std::size_t sent,
			       std::chrono::milliseconds timeout = std::chrono::seconds(10));
	// Sends bytes more of the payload begun by send_binary_start; false
	// when the write fails.
	bool send_payload(std::size_t bytes);
	// Sends bytes of that payload at rate bytes a second, a tenth of a
	// second's worth at a time; false when a write fails.
	bool send_paced(std::size_t bytes, std::size_t rate);
	// Sends a whole text message; false when the write fails.
	bool send_text(const std::string& text);
	// Sends a close frame with the code; false when the write fails.
	bool send_close(int code);
	// Sends a control frame (8 close, 9 ping, 10 pong) with the payload; false when
	// the write fails.
	bool send_control(unsigned char opcode, const std::string& payload);
	// A client's frame (masked with a zero mask) of the opcode (0 a
	// continuation, 1 text, 2 binary), final or not.
	static std::string frame(unsigned char opcode, bool fin, const std::string& payload);
	// Sends the bytes as they are; false when the write fails.
	bool send_raw(const std::string& bytes, std::chrono::milliseconds timeout = write_wait);
	// Sends the bytes again and again, as fast as the server takes them,
	// until the time is up, a write fails or done() (asked before each
	// write); how many times they went out whole.
	std::size_t repeat(const std::string& bytes, std::chrono::milliseconds duration,
			   const std::function<bool()>& done);
	// Sends the bytes again and again on a thread of its own, as fast as
	// the server takes them, until stop_sending() or a write fails, while
	// this side reads on.
	void start_sending(std::string bytes);
	// Ends that; how many times the bytes went out whole.
	std::size_t stop_sending();
	// Sends count empty pings in one write; false when it fails.
	bool send_pings(std::size_t count);
	// Sends the text messages message(0), message(1) ... one after the
	// other as fast as the server takes them, reading nothing, until the
	// time is up, the connection fails or done() (asked before each
	// message); how many went out whole.
	std::size_t flood(const std::function<std::string(std::size_t)>& message, std::chrono::milliseconds duration,
			  const std::function<bool()>& done = {});
	// Sends copies of the text message for as long as the kernel takes
	// them without waiting (the last may go out in part); the bytes sent.
	std::size_t fill_with_texts(const std::string& text);
	// Sends ping frames with payload_size bytes of payload, many to a
	// write, as fast as the server takes them, reading nothing, until the
	// time is up, a write fails or done() (asked before each write); how
	// many went out whole.
	std::size_t ping_flood(std::size_t payload_size, std::chrono::milliseconds duration,
			       const std::function<bool()>& done);
	// Reads the next frame, at rate bytes a second (a tenth of a second's
	// worth at a time) or, with rate 0, as fast as it comes; none when the
	// connection ends or the time is up.
	std::optional<Frame> read_frame(std::chrono::milliseconds timeout = std::chrono::seconds(10),
					std::size_t rate = 0);
	// Reads frames (each within timeout, at rate as read_frame) until a
	// text or binary message comes, answering the pings it reads as any
	// websocket client does; none when the connection closes or ends
	// first.
	std::optional<Frame> read_message(std::chrono::milliseconds timeout = std::chrono::seconds(60),
					  std::size_t rate = 0);
	// Reads and drops up to most bytes, as many as have come, waiting at
	// most timeout for the first: how many (0 when none came in time), or
	// none when the connection ended.
	std::optional<std::size_t> skip_some(std::size_t most, std::chrono::milliseconds timeout);
	// Starts reading at last: skips every frame the server queued for it
	// until its close frame, which it answers; that frame's status code,
	// or none when the connection ends without one or the time is up (a
	// minute: under the ARM emulator draining 16 MB takes tens of seconds).
	std::optional<int> drain_until_close(std::chrono::milliseconds timeout = std::chrono::seconds(60));
	// The same without answering the close.
	std::optional<int> read_until_close(std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
	// Runs one asynchronous transfer until it ends or the deadline passes
	// (then it is cancelled); its error, timed_out for the deadline.
	template <class Start>
	boost::system::error_code complete(Start start, clock::time_point deadline);
	bool read(void* to, std::size_t size, clock::time_point deadline);
	// read at rate bytes a second, a tenth of a second's worth at a time
	// from next on; next moves on with every part.
	bool read_paced(char* to, std::size_t size, std::size_t rate, clock::time_point& next,
			clock::time_point deadline);
	bool write(const void* from, std::size_t size, clock::time_point deadline);

	boost::asio::io_context io_;
	boost::asio::ip::tcp::socket socket_;
	std::thread sender_;
	std::atomic<bool> stop_sending_{false};
	std::atomic<std::size_t> sent_whole_{0};
};

#endif
