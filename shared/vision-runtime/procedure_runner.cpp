/*
 * Runs one loaded stage procedure and times it. run makes a fresh call, fills it from the input
 * banks, executes it and then reads the output banks; run_group takes the same path without the
 * first input bank. The free functions fetch the engine's global error text and answer an empty
 * one when the read raises.
 */
#include "procedure_runner.h"

#include <chrono>

ProcedureRunner::ProcedureRunner(ProcedureEngine& engine, const std::string& prefix, const std::string& stage)
	: engine_(&engine), procedure_(engine.stages(prefix).at(stage))
{
}

int32_t ProcedureRunner::run(ParameterBank* inputs, ParameterBank* outputs, ParameterBank* group_inputs,
			     ParameterBank* more_outputs)
{
	HDevEngineCpp::HDevProcedureCall call = procedure_.CreateCall();
	if (inputs)
		inputs->set_param(call);
	if (group_inputs)
		group_inputs->set_param(call);

	using clock = std::chrono::steady_clock;
	// A steady clock keeps the measured time right when the system time is set meanwhile.
	const clock::time_point start = clock::now();
	call.Execute();
	const clock::time_point end = clock::now();

	if (outputs)
		outputs->get_param(call);
	if (more_outputs)
		more_outputs->get_param(call);
	// The division drops the remainder: 1999 ns gives 1. The int32_t result has room for about 35
	// minutes.
	return int32_t(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1000);
}

int32_t ProcedureRunner::run_group(ParameterBank* outputs, ParameterBank* group_inputs, ParameterBank* more_outputs)
{
	return run(nullptr, outputs, group_inputs, more_outputs);
}

namespace {

// The text of a tuple's first element; "" for an empty tuple.
std::string first_text(const HalconCpp::HTuple& tuple)
{
	if (tuple.Length() == 0)
		return "";
	// The element gets a tuple of its own so that its type can be asked; a non-string goes through
	// ToString.
	const HalconCpp::HTuple first(tuple[0]);
	if (first.Type() == 4 /* string */)
		return first[0].S().Str();
	return first.ToString().Str();
}

} // namespace

std::string global_error_string(ProcedureEngine& engine)
{
	// A procedure that failed without setting the text leaves it unset;
	// an unset global raises.
	try {
		return first_text(engine.engine().GetGlobalCtrlVarTuple("gErrorString"));
	} catch (const HDevEngineCpp::HDevEngineException&) {
		return "";
	}
}

std::string get_global_error_string(const ProcedureRunner& runner)
{
	return global_error_string(runner.engine());
}
