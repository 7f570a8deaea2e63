// The wiring between program and server: attaching and detaching programs
// while clients talk to the server, from threads other than the server's.
#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server_wiring.h"
#include "shell_fixture.h"
#include "wait_until.h"
#include "ws_test_client.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A client message naming one command. The nested braces become JSON objects because each inner
// pair starts with a string key, so command("one") is {"meta":{"command":"one"}}. Tests send its
// dump() and compare what the program hears with the value itself.
json command(const std::string& name)
{
	return {{"meta", {{"command", name}}}};
}

// What a program is expected to hear first once a client has connected. It is compared as a whole,
// so an added or changed field fails the test too.
json start_message()
{
	return {{"meta", {{"control", "start websocket mode"}, {"offline", false}}}};
}

// Counts this process's threads through /proc, where each thread has one entry named by its id;
// the dot test leaves out "." and "..". Gives 0 if the directory cannot be opened.
std::size_t thread_count()
{
	std::size_t count = 0;
	if (DIR* dir = opendir("/proc/self/task")) {
		while (struct dirent* entry = readdir(dir))
			count += entry->d_name[0] != '.';
		closedir(dir);
	}
	return count;
}

class WiringTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		clear_runtime_environment();
		setenv("LH_CONFIG", "/nonexistent/lumenhost.config", 1);
		setenv("LH_WS_ADDR", "127.0.0.1", 1);
		// Port 0 lets the system pick a free port, so the tests must ask the running server for
		// the real one through port().
		setenv("LH_WS_PORT", "0", 1);
	}
	void TearDown() override { clear_runtime_environment(); }

	// Needs a server, so call it only after an attach that succeeded. It still works after detach,
	// as the server object stays.
	static unsigned short port(const ServerWiring& wiring) { return wiring.server()->local_endpoint().port(); }
};

// Waits for and announces the steps of a cycle between two threads.
class Steps {
public:
	void reach(int step)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		step_ = step;
		changed_.notify_all();
	}
	bool reached(int step)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		// At least, not exactly: a thread that looks late, after further steps were announced,
		// still sees its step as reached.
		return step_ >= step;
	}
	bool await(int step)
	{
		std::unique_lock<std::mutex> lock(mutex_);
		// False when the step has not come within 60 s, so a stuck partner fails the test rather
		// than hanging it here.
		return changed_.wait_for(lock, 60s, [&] { return step_ >= step; });
	}

private:
	std::mutex mutex_;
	std::condition_variable changed_;
	int step_ = 0;
};

} // namespace

TEST_F(WiringTest, ServerAndThreadAreMadeOnceAndMessagesReachTheCurrentProgram)
{
	FakeProgram first, second;
	ServerWiring wiring;
	wiring.attach(first);
	WebsocketServer* server = wiring.server();
	ASSERT_NE(server, nullptr);
	EXPECT_TRUE(wiring.thread_started());
	EXPECT_TRUE(first.server_connected());

	WsTestClient a;
	ASSERT_TRUE(a.connect("127.0.0.1", port(wiring)));
	EXPECT_EQ(first.next_message(), start_message());
	a.send_text(command("one").dump());
	EXPECT_EQ(first.next_message(), command("one"));
	EXPECT_TRUE(reply_arrives(a, "one"));

	wiring.detach();
	EXPECT_EQ(a.wait_closed(), 1000);
	EXPECT_EQ(a.close_reason(), "Terminating connection.");
	EXPECT_FALSE(first.server_connected());
	WsTestClient between;
	EXPECT_FALSE(between.connect("127.0.0.1", port(wiring)));

	std::size_t threads = thread_count();
	wiring.attach(second);
	EXPECT_EQ(thread_count(), threads);
	EXPECT_EQ(wiring.server(), server);

	WsTestClient b;
	ASSERT_TRUE(b.connect("127.0.0.1", port(wiring)));
	EXPECT_EQ(second.next_message(), start_message());
	first.json_signal(command("stale")); // the old program reaches nobody
	b.send_text(command("two").dump());
	EXPECT_EQ(second.next_message(), command("two"));
	// Takes the very next message instead of searching for the reply: the stale command was
	// signalled before "two" was sent, so had it gone out to this client it would show up here.
	std::optional<ReceivedMessage> reply = b.next();
	ASSERT_TRUE(reply);
	EXPECT_EQ(json::parse(reply->payload)["meta"]["command"], "two");
	// the server's thread hands messages over one after the other: once a
	// later command was answered, "two" went to no other program
	b.send_text(command("three").dump());
	EXPECT_EQ(second.next_message(), command("three"));
	EXPECT_TRUE(reply_arrives(b, "three"));
	EXPECT_EQ(first.pending_messages(), 0u) << "the old program heard a message";
}

TEST_F(WiringTest, AServerThatCouldNotBeBuiltIsTriedAgainByTheNextAttach)
{
	FakeProgram program;
	ServerWiring wiring;
	setenv("LH_WS_V4", "1", 1);
	setenv("LH_WS_V6", "1", 1);
	// Both address family switches on together make attach throw; below, one of them is off again
	// and the port is no number, which throws as well. Neither failure may leave a server, a
	// thread or a connected program behind.
	EXPECT_THROW(wiring.attach(program), std::logic_error);
	setenv("LH_WS_V6", "0", 1);
	setenv("LH_WS_PORT", "port", 1);
	EXPECT_THROW(wiring.attach(program), std::logic_error); // the option library's error
	EXPECT_EQ(wiring.server(), nullptr);
	EXPECT_FALSE(wiring.thread_started());
	EXPECT_FALSE(program.server_connected());

	setenv("LH_WS_PORT", "0", 1);
	wiring.attach(program);
	ASSERT_NE(wiring.server(), nullptr);
	WsTestClient a;
	EXPECT_TRUE(a.connect("127.0.0.1", port(wiring)));
}

TEST_F(WiringTest, DetachWaitsForACallIntoTheProgramThatIsStillRunning)
{
	// A program whose command takes a while, as a teaching command does.
	struct SlowProgram : FakeProgram {
		std::atomic<bool> running{false};
		std::atomic<bool> finished{false};
		void json_interpreter(json message)
		{
			// The start message carries a control and no command, so connecting alone neither sets
			// running nor sleeps.
			if (message["meta"].contains("command")) {
				running = true;
				std::this_thread::sleep_for(300ms);
				finished = true;
			}
		}
	} program;
	ServerWiring wiring;
	wiring.attach(program);
	WsTestClient a;
	ASSERT_TRUE(a.connect("127.0.0.1", port(wiring)));
	a.send_text(command("teach_model").dump());
	// Detach must begin inside the 300 ms call. As finished is set only at the end of that call,
	// finding it true right after detach shows that detach waited.
	ASSERT_TRUE(e2e::waitUntil([&] { return program.running.load(); }, 10s, 1ms));
	wiring.detach();
	EXPECT_TRUE(program.finished);
}

TEST_F(WiringTest, DestroyingTheWiringEndsTheServerThreadWithClientsConnected)
{
	FakeProgram program;
	WsTestClient a;
	{
		// The inner scope destroys the wiring without a detach, while the program and the client
		// outlive it and can be asked afterwards.
		ServerWiring wiring;
		wiring.attach(program);
		ASSERT_TRUE(a.connect("127.0.0.1", port(wiring)));
		a.send_text(command("x").dump());
		EXPECT_TRUE(reply_arrives(a, "x"));
	}
	EXPECT_TRUE(a.wait_closed());
	EXPECT_FALSE(program.server_connected());
}

// Cycle i uses two steps: the manager announces 2i+1 once its program is attached, and the test
// answers with 2i+2 once its client had its reply, which lets the manager detach. For i = 3 these
// are 7 and 8.
TEST_F(WiringTest, AttachAndDetachFromASecondThreadWhileClientsComeAndGoAndImagesFlow)
{
	constexpr int cycles = 8;
	std::vector<std::unique_ptr<FakeProgram>> programs;
	for (int i = 0; i < cycles; i++)
		programs.push_back(std::make_unique<FakeProgram>());
	ServerWiring wiring;
	Steps steps;
	std::atomic<bool> done{false};
	std::atomic<unsigned short> server_port{0};

	// The image processing manager's thread: starts and stops the runtime
	// and delivers images while a program is attached.
	std::thread manager([&] {
		for (int i = 0; i < cycles; i++) {
			FakeProgram& program = *programs[i];
			wiring.attach(program);
			// Stored before the step is announced, so whoever awaited the step reads a port that
			// is set.
			server_port = port(wiring);
			steps.reach(2 * i + 1);
			// At least three images per cycle, even if the client is done already; after that
			// until step 2i+2. Even k sends a bmp, odd k a jpg.
			for (unsigned k = 0; k < 3 || !steps.reached(2 * i + 2); k++) {
				FakeImage image{std::string(20000, static_cast<char>(k))};
				(k % 2 ? program.jpg_signal : program.bmp_signal)(image);
				program.json_signal(command("image " + std::to_string(k)));
				std::this_thread::sleep_for(1ms);
			}
			wiring.detach();
		}
		done = true;
	});

	// Clients that keep connecting, sending and leaving throughout.
	std::thread crowd([&] {
		while (!done) {
			unsigned short p = server_port;
			// Zero until the first attach; later a connect between two cycles may fail, and the
			// loop simply tries again.
			if (p == 0) {
				std::this_thread::yield();
				continue;
			}
			WsTestClient client;
			if (client.connect("127.0.0.1", p)) {
				client.send_text(command("crowd").dump());
				client.send_binary("upload");
				// Not complete JSON, so unparseable text is in the mix as well.
				client.send_text("{");
				client.next(20ms);
			}
		}
	});

	for (int i = 0; i < cycles; i++) {
		ASSERT_TRUE(steps.await(2 * i + 1));
		WsTestClient client;
		EXPECT_TRUE(client.connect("127.0.0.1", server_port));
		client.send_text(command("cycle " + std::to_string(i)).dump());
		// Looks for its own reply, since image commands and the crowd's replies may arrive in
		// between.
		EXPECT_TRUE(reply_arrives(client, "cycle " + std::to_string(i)));
		steps.reach(2 * i + 2);
		EXPECT_EQ(client.wait_closed(), 1000);
	}
	manager.join();
	crowd.join();

	// Every command of a cycle reached that cycle's program.
	for (int i = 0; i < cycles; i++) {
		bool found = false;
		// Searches all that is queued, because the start messages and the crowd's commands lie
		// there too.
		while (std::optional<json> message = programs[i]->next_message(0ms))
			found = found || *message == command("cycle " + std::to_string(i));
		EXPECT_TRUE(found) << "cycle " << i;
	}
}
