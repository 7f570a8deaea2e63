// Images delivered from a thread other than the server's, as the image
// processing manager's thread delivers them, to clients that keep up and
// to one that does not.
#include "shell_fixture.h"
#include "silent_client.h"
#include "ws_test_client.h"

using namespace std::chrono_literals;

TEST_F(ServerTest, AClientThatNeverReadsMissesImagesWithAWarningWhileAnotherReceivesThem)
{
	start_server();
	WsTestClient reader;
	ASSERT_TRUE(reader.connect("127.0.0.1", port()));
	admit({&reader});
	SilentClient silent;
	ASSERT_TRUE(silent.open("127.0.0.1", port()));
	const std::string slow = "Data for websocket communication to #connection{ip: 127.0.0.1 port: " +
				 std::to_string(silent.local_port()) + "} too large - already have ";

	// The silent client takes the first images into its socket and its
	// queue; from then on it misses them. Images go out from this thread,
	// as the image thread sends them.
	bool skipped = false;
	for (unsigned i = 0; i < 8 && !skipped; i++) {
		FakeImage image{pattern(8 * 1000 * 1000, i)};
		(i % 2 ? program.jpg_signal : program.bmp_signal)(image);
		std::optional<ReceivedMessage> received = reader.next(60s);
		ASSERT_TRUE(received);
		EXPECT_TRUE(received->binary);
		EXPECT_TRUE(received->payload == image.bytes) << "image " << i;
		skipped = !log.matching("WebsocketServer", severity_level::warning, slow).empty();
	}
	EXPECT_TRUE(skipped);
	EXPECT_EQ(log.matching("WebsocketServer", severity_level::warning, "too large").size(),
		  log.matching("WebsocketServer", severity_level::warning, slow).size());
}
