// Client messages through the command interpreter of a program in online
// websocket mode: nothing may leave the interpreter, the program is free
// after every message, and every reply is an object with a "meta" object
// whose errors carry an id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "vision_program.h"

namespace {

struct Target {
	Target() : program(HalconDebug{}, boost::none)
	{
		std::clog.rdbuf(log.rdbuf());
		program.json_signal.connect([](nlohmann::json reply) {
			if (!reply.is_object() || !reply["meta"].is_object())
				abort();
			if (reply["meta"].contains("error") && !reply["meta"]["errorId"].is_number_unsigned())
				abort();
		});
	}
	std::ostringstream log;
	VisionProgram program;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static Target target;
	nlohmann::json message = nlohmann::json::parse(data, data + size, nullptr, false);
	if (message.is_discarded())
		return 0;
	// Controls may end websocket mode; the messages after them find it
	// started again.
	target.program.json_interpreter({{"meta", {{"control", "start websocket mode"}, {"offline", false}}}});
	target.program.json_interpreter(std::move(message));
	if (target.program.busy || !target.program.mutex.try_lock())
		abort();
	target.program.mutex.unlock();
	target.log.str("");
	return 0;
}
