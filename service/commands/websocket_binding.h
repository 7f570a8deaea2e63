// How a websocket command puts the program and its functions on the host
// blocks of the websocket memory for as long as it works on them, and the
// check that the memory holds what the command needs.
#ifndef VISION_COMMANDS_WEBSOCKET_BINDING_H
#define VISION_COMMANDS_WEBSOCKET_BINDING_H

#include <string>

#include <nlohmann/json.hpp>

class VisionProgram;
class VisionFunction;

// The program's inputs and outputs on the websocket memory's blocks; on
// leaving, however the command ends, they are detached again and the
// special outputs forgotten.
class ProgramOnWsmem {
public:
	ProgramOnWsmem(VisionProgram& program, bool zero);
	~ProgramOnWsmem();
	ProgramOnWsmem(const ProgramOnWsmem&) = delete;
	ProgramOnWsmem& operator=(const ProgramOnWsmem&) = delete;

private:
	VisionProgram& program_;
};

// One function on the websocket memory, detached on leaving.
class FunctionOnWsmem {
public:
	FunctionOnWsmem(VisionProgram& program, VisionFunction* function);
	~FunctionOnWsmem();
	FunctionOnWsmem(const FunctionOnWsmem&) = delete;
	FunctionOnWsmem& operator=(const FunctionOnWsmem&) = delete;

private:
	VisionFunction* function_; // owned by the program
};

// Websocket mode with an input block: what commands on the image need.
bool wsmem_has_input(const VisionProgram& program);

// The function needs a region of interest and has no valid one: it
// cannot run.
bool lacks_needed_roi(const VisionFunction& function);

// The error reply of command with errorSource 0.
nlohmann::json error_reply(const VisionProgram& program, const std::string& command, unsigned error_id,
			   const std::string& text, unsigned source = 0);

// The reply for a websocket memory without its input block (77556).
nlohmann::json no_input_reply(const VisionProgram& program, const std::string& command);

#endif
