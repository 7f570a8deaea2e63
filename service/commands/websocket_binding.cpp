/*
 * Ties the program or a function to the websocket memory for the lifetime of a guard object, and
 * builds error replies for commands. The guards' constructors bind and their destructors detach,
 * so early returns and exceptions leave nothing bound.
 */
#include "websocket_binding.h"

#include "command_errors.h"
#include "vision_function.h"
#include "vision_program.h"

using nlohmann::json;

// Returns the pointer it was given, so that FunctionOnWsmem can bind within its initializer list.
VisionFunction* VisionProgram::bind_vf_wsmem(VisionFunction* function)
{
	function->bind_memory(wsmem->input_block(), wsmem->output_block(), wsmem->config.get());
	return function;
}

ProgramOnWsmem::ProgramOnWsmem(VisionProgram& program, bool zero) : program_(program)
{
	program_.bind_memory(program_.wsmem->input_block(), program_.wsmem->output_block(), zero);
}

ProgramOnWsmem::~ProgramOnWsmem()
{
	program_.release_outputs();
	program_.bind_memory({}, {}, false);
}

FunctionOnWsmem::FunctionOnWsmem(VisionProgram& program, VisionFunction* function)
	: function_(program.bind_vf_wsmem(function))
{
}

FunctionOnWsmem::~FunctionOnWsmem()
{
	function_->detach();
}

bool wsmem_has_input(const VisionProgram& program)
{
	return program.wsmem->active && program.wsmem->input;
}

bool lacks_needed_roi(const VisionFunction& function)
{
	// A function without meta counts as needing a region; only a meta whose execution_roi is false
	// lets it go without.
	const bool needs = !function.meta() || function.meta()->execution_roi;
	return needs && !function.roi_valid();
}

json error_reply(const VisionProgram& program, const std::string& command, unsigned error_id,
		 const std::string& text, unsigned source)
{
	return {{"meta", program.error_meta(command, 0, error_id, text, uint8_t(source))}};
}

json no_input_reply(const VisionProgram& program, const std::string& command)
{
	return error_reply(program, command, command_error::no_input_block, command_error::text_no_input_block);
}
