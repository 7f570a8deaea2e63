// The runtime's websocket server on loopback, wired to the sample program in
// offline mode as the runtime wires them, its event loop on a thread of its
// own: what a client test connects to.
#ifndef TESTS_VISION_COMMANDS_RUNTIME_ON_LOOPBACK_H
#define TESTS_VISION_COMMANDS_RUNTIME_ON_LOOPBACK_H

#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "command_session.h"
#include "test_environment.h"
#include "websocket_server.h"

class RuntimeOnLoopback {
public:
	RuntimeOnLoopback()
	{
		clear_runtime_environment();
		{
			ClogCapture quiet;
			program = std::make_unique<VisionProgram>(HalconDebug{}, dir.path());
			program->init_vfs(nullptr);
			program->set_camera_model(uint8_t(CameraModel::offline));
		}
		server = std::make_unique<WebsocketServer>(test_configuration({"--vp.offline=true"}));
		VisionProgram* vp = program.get();
		server->connect_program([vp](nlohmann::json m) { vp->json_interpreter(std::move(m)); },
				       [vp](std::string d) { vp->binary_interpreter(std::move(d)); });
		WebsocketServer* s = server.get();
		program->connect_server([s](const nlohmann::json& r) { s->send_json(r); },
					[s](BmpWrapper& image) { s->send_bmp(image); },
					[s](JpgWrapper& image) { s->send_jpg(image); });
		loop = std::thread([s] { s->run(); });
	}
	~RuntimeOnLoopback()
	{
		server->halt();
		if (loop.joinable())
			loop.join();
		program->disconnect_server();
	}
	RuntimeOnLoopback(const RuntimeOnLoopback&) = delete;
	RuntimeOnLoopback& operator=(const RuntimeOnLoopback&) = delete;

	unsigned short port() const { return server->local_endpoint().port(); }

	SampleProgram dir;
	std::unique_ptr<VisionProgram> program;
	std::unique_ptr<WebsocketServer> server;

private:
	std::thread loop;
};

#endif
