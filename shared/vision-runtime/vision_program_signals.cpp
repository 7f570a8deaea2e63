// VisionProgram: the connections of its output signals to the websocket
// server's senders.
#include "vision_program.h"

void VisionProgram::connect_server(std::function<void(const nlohmann::json&)> json_slot,
				   std::function<void(BmpWrapper&)> bmp_slot,
				   std::function<void(JpgWrapper&)> jpg_slot)
{
	json_connection_ = json_signal.connect(std::move(json_slot));
	bmp_connection_ = bmp_signal.connect(std::move(bmp_slot));
	jpg_connection_ = jpg_signal.connect(std::move(jpg_slot));
}

void VisionProgram::disconnect_server()
{
	json_connection_.disconnect();
	bmp_connection_.disconnect();
	jpg_connection_.disconnect();
}
