// The vision runtime's single websocket endpoint, through which the
// configuration tool on a PC drives the vision program. It hands the
// clients' text messages (parsed JSON) and binary messages to the program
// through two signals, and sends the program's replies and images to every
// open connection.
//
// Threads: one thread runs run(), the event loop; every handler runs on
// it. The program is called (the signals emitted) on the program's thread
// of the server's own (ProgramThread), one call at a time in the order the
// messages came, so that the loop never waits for the program nor frees a
// message's values; long texts are parsed on the parser's thread
// (TextParser). The senders (send_json, send_bmp, send_jpg) and
// terminate_connections may be called on any thread at the same time: what
// they do to connections runs on the event loop (at once when called
// there, else queued behind what the loop is doing), because the websocket
// library's connections are safe on that thread only.
#ifndef VISION_SHELL_WEBSOCKET_SERVER_H
#define VISION_SHELL_WEBSOCKET_SERVER_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>
#include <websocketpp/server.hpp>

#include "channel_logger.h"
#include "configuration.h"
#include "client_log.h"
#include "custom_logging.h"
#include "handshake_gate.h"
#include "text_parser.h"
#include "websocket_client.h"
#include "memory_return.h"
#include "program_thread.h"
#include "websocket_messages.h"

class WebsocketServer {
public:
	using endpoint_type = websocketpp::server<custom_logging>;
	using handle = websocketpp::connection_hdl;
	using json_slot = std::function<void(nlohmann::json&)>;
	using binary_slot = std::function<void(std::string&)>;

	// Sets up the endpoint and starts listening as the configuration says.
	// Throws std::logic_error when both v4only and v6only are set. When
	// listening is impossible the failure is logged and the server, though
	// built, admits no one.
	explicit WebsocketServer(const Configuration& config);
	// Stops listening and closes every connection; the event loop must no
	// longer run (see halt()). Calls into the program not yet made are
	// dropped.
	~WebsocketServer();

	WebsocketServer(const WebsocketServer&) = delete;
	WebsocketServer& operator=(const WebsocketServer&) = delete;

	// The clients' text messages, parsed, and binary payloads, handed by
	// reference: the slot may take the value (move it away); what is left
	// is freed on the program's thread once the call returned. Emitted on
	// the program's thread, one call at a time; also "start websocket mode"
	// when the first client arrives and "stop websocket mode" when the last
	// one leaves, in order with the messages. While a call runs for a
	// client, the lines written on that thread count against the clients'
	// log budget as that client's (ClientLines::Speaker).
	boost::signals2::signal<void(nlohmann::json&)> json_signal;
	boost::signals2::signal<void(std::string&)> string_signal;

	// At most four clients are admitted at a time; a handshake beyond them
	// is refused with HTTP 503 (logged). Before that, at most
	// HandshakeGate::max_handshakes connections may be in their opening
	// handshake (a connection beyond them is closed at once), and an opening
	// request that announces a body is refused with 413. What clients make
	// the server log is bounded (see ClientLines).
	// Installs the handlers and calls start(); true.
	bool setup_handlers(const Configuration& config);
	// Stores the configuration, sets the log channels, fixes the
	// allocator's thresholds (MemoryReturn), listens and starts accepting;
	// false (logged) when listening or accepting failed.
	bool start(const Configuration& config);

	// The event loop: runs until it has no more work or halt() stops it; an
	// exception that escapes the loop is logged and the loop entered again.
	void run();
	// Ends run() (from any thread); run() does not enter the loop again.
	void halt();

	// Closes every open connection with 1000 "Terminating connection.",
	// refuses handshakes until clear_stopping(), and disconnects the
	// program's slots.
	void terminate_connections();
	// Stops listening, then terminate_connections(). The listening socket
	// belongs to the event loop: only once the loop has ended.
	void stop();
	void clear_stopping();
	bool stopping() const;

	// Attaches the program: its slots for text and binary messages replace
	// any attached before (those are disconnected). Handshakes are admitted
	// only while both are connected and stopping() is false.
	void connect_program(json_slot json, binary_slot binary);

	// A reply to every open connection, as reply_text() writes it (on the
	// calling thread: the loop only queues the text). A connection with more than 16000000 bytes outstanding (a client that
	// does not read) is closed with 1008 "Replies not read." instead
	// (logged).
	void send_json(const nlohmann::json& value);
	// An image (a whole BMP file, or JPEG data, copied) to every open
	// connection whose whole backlog (see backlog()) is at most 9999
	// bytes; slower ones miss it (logged). While the event loop has not
	// sent the last image yet, the next is skipped. The wrappers offer
	// data() and size().
	template <class Image>
	void send_bmp(Image& image)
	{
		send_image(image.data(), image.size());
	}
	template <class Image>
	void send_jpg(Image& image)
	{
		send_image(image.data(), image.size());
	}
	void send_image(const void* bytes, std::size_t size);

	// A connection's backlog: what the server holds for it (outstanding())
	// and what the kernel holds for it unread (its send queue, SIOCOUTQ).
	// Images are not queued behind one: a client with more than 9999 bytes
	// of backlog misses the image, so a client that reads nothing gets at
	// most the images that fit its socket's buffers before the kernel
	// stops taking. Replies are queued, but not without end: a client with
	// more than 16000000 bytes outstanding (it does not read) is closed.
	static constexpr std::size_t max_image_backlog = 9999;
	static constexpr std::size_t max_text_backlog = 16 * 1000 * 1000;
	static bool skips_image(std::size_t backlog) { return backlog > max_image_backlog; }
	static bool closes_for_replies(std::size_t waiting) { return waiting > max_text_backlog; }

	// Flow control: every reply goes to every client, so a client that
	// sends faster than the others read would fill the server's memory.
	// While more than max_queued bytes of backlog wait for the open
	// connections that keep up, the server reads no client's next message
	// (TCP then holds the senders back) and goes on once they fell to
	// max_queued. A connection that holds the others back this way (more
	// than a fair share of max_queued in its backlog) is judged by time,
	// not rate: its pace is what its peer took over the last judged
	// interval (hold_judged_after at the shortest), and it holds the
	// others back only while its backlog would drain within hold_limit at
	// that pace; else it goes on its own: what waits for it no longer holds
	// anyone back but itself (its own next message is read only once it is
	// down to its fair share), up to max_text_backlog. So no client holds
	// another's replies back for much longer than hold_limit, however
	// slowly it reads. It is back with the others once it has read what
	// waited for it. A ping is answered at once only when nothing is
	// outstanding for its sender, its last pong included; else the sender
	// is held back until it has read what it was sent, and then gets one
	// pong, for its latest ping (a client that pings without reading would
	// otherwise have a pong queued per ping, which the byte counts barely
	// see). A connection over its fair share, or held back for a pong,
	// whose peer takes nothing of what the kernel holds for it for
	// stall_timeout is closed with 1008 "Replies not read." (while the
	// kernel holds nothing for it, the server, not the peer, is behind).
	// The bound is low: while the event loop takes a flooding client's
	// messages (hundreds per read) it writes only a few dozen replies per
	// connection per pass, so the flood must stop soon for readers to
	// catch up.
	static constexpr std::size_t max_queued = 64 * 1024;
	static constexpr std::size_t fair_share = max_queued / 4;
	static constexpr std::chrono::milliseconds hold_limit{250};
	static constexpr std::chrono::milliseconds hold_judged_after{50};
	static constexpr std::chrono::seconds stall_timeout{5};
	// Control frames cost the server a pass each however small: a client
	// that sends more than max_control_frames pings and pongs within
	// control_window (100 a second) is closed with 1008 "Too many control
	// frames." (logged).
	static constexpr unsigned max_control_frames = 500;
	static constexpr std::chrono::seconds control_window{5};
	// Keepalive: every open connection is pinged every ping_interval; one
	// that does not answer within the pong time-out (5 s) is dropped, so a
	// dead or silent peer gives its slot up within 10 s. Pinged again
	// instead: one that sent at least min_pace bytes a second meanwhile
	// (counting its bytes that wait unread; a long message, with the
	// answer behind it, must keep that pace, or a peer trickling a byte at
	// a time would hold its slot for as long as it likes), and one that
	// took at least as much of what it was sent meanwhile (the ping waits
	// behind a slow reader's backlog); one whose reads the server holds
	// (held back, at the program, waiting for the upload turn) is judged
	// by the rules of those, and pinged again when let go. A time-out
	// judges its own ping only: one that came due just as the connection
	// was pinged afresh is ignored.
	static constexpr std::chrono::seconds ping_interval{5};
	static constexpr std::chrono::seconds pong_timeout{custom_logging::timeout_pong / 1000};
	static constexpr std::size_t min_pace = 1000;
	// Admission: while HandshakeGate::max_handshakes connections are in
	// their opening handshake, no more are accepted (newcomers wait in the
	// listen backlog, in the order they came); when one waits, every
	// handshake that has not had its opening request read whole within
	// unproven_handshake (and whose request does not wait unread) is cut,
	// so that connections which proved nothing never keep anyone out for
	// long.
	static constexpr std::chrono::milliseconds unproven_handshake{250};
	// Pace: a client's messages are taken at max_messages_per_second, after
	// a burst of pace_burst; and every frame it sends (data, continuation
	// or control, empty or not: counted as its bytes are read) takes from
	// a pace of max_frames_per_second after a burst of frame_burst. Beyond
	// either its reads wait (TCP then slows the sender down) until the pace
	// allows. Every message may make a reply that every client must read,
	// and every frame costs the server a pass however small.
	static constexpr unsigned max_messages_per_second = 100;
	static constexpr unsigned pace_burst = 100;
	static constexpr unsigned max_frames_per_second = 2000;
	static constexpr unsigned frame_burst = 2000;
	// A message in the making is judged by what it adds: one in more than
	// max_message_frames frames is closed with 1008 "Message in too many
	// frames."; one that adds no payload for idle_message_limit (while the
	// server does not hold its reads for others' sake) is closed with 1008
	// "Message adds nothing." (both logged). A client sending empty frames
	// at full speed is so closed within idle_message_limit and a quarter
	// second, having cost the loop at most frame_burst frames and then
	// max_frames_per_second (plus one read's worth, some 2700 empty frames,
	// each time it is let go): a few per cent of a core.
	static constexpr std::uint64_t max_message_frames = 8192;
	static constexpr std::chrono::seconds idle_message_limit{2};
	// Uploads: a message may be up to 32000000 bytes, and each of four
	// clients may be sending one at once. Each client may hold up to
	// upload_share bytes of payload of its message in the making (as its
	// frames say, FrameMeter) without waiting; only one client at a time
	// may hold more (the turn beyond the share, given in the order the
	// clients got there); the others beyond their share wait (their reads
	// held) until the holder's message is whole or it closed. So what
	// messages in the making hold is bounded by 3 shares and one message,
	// and an upload within its share never waits for anyone.
	static constexpr std::uint64_t upload_share = 8 * 1024 * 1024;

	// What the server holds for a connection: its queued messages'
	// payloads and the frames handed to the socket and not yet written.
	static std::size_t outstanding(const endpoint_type::connection_ptr& peer)
	{
		return peer->get_buffered_amount() + peer->bytes_in_flight();
	}
	// What waits for the peer, the kernel's send queue included: a frame
	// the server handed on waits behind it all the same.
	static std::size_t backlog(const endpoint_type::connection_ptr& peer)
	{
		return outstanding(peer) + peer->kernel_backlog().value_or(0);
	}

	// Where the server listens (with port 0 configured, the port the system
	// chose); unspecified when listening failed.
	boost::asio::ip::tcp::endpoint local_endpoint() const { return local_endpoint_; }

private:
	friend class WebsocketServerTestAccess; // posts work onto the event loop, sets the rules' times

	using connection_list = std::vector<std::pair<handle, std::string>>;
	using time_point = std::chrono::steady_clock::time_point;
	using connection_ptr = endpoint_type::connection_ptr;
	using hold_reason = endpoint_type::connection_type::hold_reason;

	// The record of a connection (on the event loop); null when it is gone.
	WebsocketClient* client_of(handle connection);
	// The record's one end: the connection closed or failed.
	void forget(handle connection);
	// Holds the connection's reads for the reason (and the connection with
	// them), and lets them go again.
	void hold(WebsocketClient& client, const connection_ptr& peer, hold_reason reason);
	void let_go(WebsocketClient& client, hold_reason reason);

	void on_accepted(handle connection);
	bool validate(handle connection);
	void select_first_subprotocol(const connection_ptr& peer);
	void on_open(handle connection);
	void on_close(handle connection);
	void on_fail(handle connection);
	void on_message(handle connection, endpoint_type::message_ptr message);
	void take_message(handle connection, WebsocketClient& client, const endpoint_type::message_ptr& message);
	// Runs work for a message of the connection; false, logged, when it
	// failed.
	bool handling(handle connection, const std::function<void()>& work);

	bool on_ping(handle connection, std::string payload);
	void on_pong(handle connection, std::string payload);
	void on_pong_timeout(handle connection, std::string payload);

	// admission (websocket_admission.cpp), on the event loop
	bool accepts_more();
	void make_room_when_someone_waits();
	void cut_unproven_handshakes();
	void handshake_over(handle connection);

	// what clients send (websocket_intake.cpp), on the event loop
	void on_text_message(handle connection, WebsocketClient& client, std::string text);
	void take_waiting_messages(handle connection);
	void handle_text(handle connection, WebsocketClient& client, TextMessage& message, const std::string& quote,
			 std::size_t length);
	// Hands work to the program's thread for a message of the client;
	// its next message is taken once the call returned.
	void to_program(handle connection, WebsocketClient& client, std::function<void()> work, std::size_t length);
	void program_done(handle connection, std::size_t length);
	void message_done(handle connection, WebsocketClient& client);
	void keep_pace(WebsocketClient& client, const connection_ptr& peer);
	void let_paced_go();
	// frames and uploads (websocket_frames.cpp), on the event loop
	void after_read(handle connection, const char* bytes, std::size_t size);
	bool spend_frames(WebsocketClient& client, const connection_ptr& peer, unsigned frames, time_point now);
	void judge_upload(handle connection, WebsocketClient& client, const connection_ptr& peer);
	void pass_upload_turn();
	void watch_messages();
	bool server_behind(handle connection, const WebsocketClient& client);
	void refuse_message(handle connection, WebsocketClient& client, const connection_ptr& peer,
			    const std::string& kind, const std::string& reason);

	// flow control and keepalive (websocket_flow.cpp), on the event loop
	// The backlog of the open connections that keep up.
	std::size_t queued_for_open_connections();
	void hold_back_if_busy(handle connection, WebsocketClient& client);
	void hold_back(WebsocketClient& client, const connection_ptr& peer);
	void check_held_back();
	bool judge_stall(WebsocketClient& client, const connection_ptr& peer, time_point now);
	void judge_holding(WebsocketClient& client, const connection_ptr& peer, std::size_t waiting,
			   time_point now);
	void release(WebsocketClient& client, const connection_ptr& peer, bool ping_again);
	void release_held_back(bool ping_again = true);
	bool holds_for(const WebsocketClient& client, const connection_ptr& peer);
	void answer_ping(WebsocketClient& client, const connection_ptr& peer, const std::string& payload);
	bool within_control_rate(handle connection, WebsocketClient& client, const connection_ptr& peer);
	void arm_flow_timer();
	void arm_ping_timer();
	void stop_ping_timer();
	struct Timer;
	void arm(Timer& timer, std::chrono::steady_clock::duration delay, std::function<void()> work);
	void ping_open_connections();
	void ping(WebsocketClient& client, const connection_ptr& peer);
	void close_unread(const connection_ptr& peer, const std::string& description, std::size_t waiting);
	// Closes a connection whose peer may still be sending: it lingers.
	void close_lingering(const connection_ptr& peer, websocketpp::close::status::value code,
			     const std::string& reason);
	// Starts the close handshake; a failure is logged.
	void close_connection(handle connection, websocketpp::close::status::value code, const std::string& reason);

	// Writes a line a client caused (about a connection attempt: the text
	// is its kind too) as the clients' log budget allows.
	void log_attempt(const std::string& text);
	// Whether a line of this kind that a client caused may be written now.
	bool may_log(const std::string& kind);
	void emit_control(nlohmann::json message, const std::string& address);
	void on_loop(std::function<void()> work);
	void send_to_all(const endpoint_type::message_ptr& message, bool image);
	static endpoint_type::message_ptr prepared_frame(websocketpp::frame::opcode::value opcode, std::string&& payload);
	void close_connections_now();
	bool has_connections() const;
	std::string describe_connection(handle connection, std::string& address);
	std::string description_of(handle connection);
	// The open connections; on the event loop.
	connection_list connections_snapshot() const;
	void set_log_channels(const Configuration& config);
	bool listen(const Configuration& config);

	ChannelLogger logger_;
	std::optional<Configuration> config_;
	endpoint_type server_;
	boost::asio::ip::tcp::endpoint local_endpoint_;
	std::atomic<bool> stopping_{false};
	std::atomic<bool> image_on_the_way_{false}; // an image posted to the loop, not yet sent
	std::atomic<bool> halted_{false};
	std::atomic<bool> loop_ended_{false};

	mutable std::mutex program_mutex_; // guards json_connection_, binary_connection_
	boost::signals2::connection json_connection_;
	boost::signals2::connection binary_connection_;

	// The connections, one record each; on the event loop only.
	std::map<handle, WebsocketClient, std::owner_less<handle>> clients_;
	// How many are open, read by the senders on any thread.
	std::atomic<std::size_t> open_count_{0};
	HandshakeGate handshakes_;
	std::optional<ClientLog> client_log_;
	// The client holding the turn beyond its upload share, and those
	// waiting for it, in the order they came.
	std::optional<handle> upload_turn_;
	std::vector<handle> upload_queue_;

	std::uint64_t pings_ = 0;
	// The most bytes outstanding for the open connections in all, as seen
	// after each message taken (for the tests: what the bound holds to).
	std::size_t most_queued_ = 0;
	struct Timer {
		std::optional<boost::asio::steady_timer> timer;
		bool armed = false;
	};
	Timer flow_timer_;
	Timer ping_timer_;
	Timer handshake_timer_;
	bool awaiting_newcomer_ = false;
	Timer pace_timer_;
	Timer watch_timer_;
	std::chrono::steady_clock::duration ping_every_ = ping_interval;
	std::chrono::steady_clock::duration hold_limit_ = hold_limit;
	std::chrono::steady_clock::duration hold_judged_after_ = hold_judged_after;
	std::chrono::steady_clock::duration stall_after_ = stall_timeout;
	std::uint64_t upload_share_ = upload_share;
	MemoryReturn memory_return_;
	// Last: their threads post onto the event loop and call the program,
	// so they end first.
	TextParser parser_;
	ProgramThread program_;
};

#endif
