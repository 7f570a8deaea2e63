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
	const clock::time_point start = clock::now();
	call.Execute();
	const clock::time_point end = clock::now();

	if (outputs)
		outputs->get_param(call);
	if (more_outputs)
		more_outputs->get_param(call);
	return int32_t(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1000);
}

int32_t ProcedureRunner::run_group(ParameterBank* outputs, ParameterBank* group_inputs, ParameterBank* more_outputs)
{
	return run(nullptr, outputs, group_inputs, more_outputs);
}
