// ProcedureRunner: one run of one stage procedure of a vision function: a
// call is made from the stage's loaded procedure, the input banks hand it
// their parameters, the call executes on the calling thread, the output
// banks read their parameters back, and the run answers how long the
// procedure itself took (the parameter transfer not counted).
//
// A runner is made for one execution and dropped; it never loads a
// procedure, it copies the one the engine loaded for the prefix.
#ifndef VISION_PROCEDURE_RUNNER_H
#define VISION_PROCEDURE_RUNNER_H

#include <cstdint>
#include <string>

#include "HDevEngineCpp.h"
#include "parameter_bank.h"
#include "procedure_engine.h"

class ProcedureRunner {
public:
	// The stage's procedure of a prefix the engine loaded; std::
	// out_of_range "map::at" for an unknown prefix or stage.
	ProcedureRunner(ProcedureEngine& engine, const std::string& prefix, const std::string& stage);

	// inputs, then group_inputs, hand over their parameters; after the
	// execution outputs, then more_outputs, read theirs. Each may be null.
	// Answers the execution time in whole microseconds. Errors of the
	// exchange and of the procedure pass to the caller; after a failed
	// execution no output bank is read.
	int32_t run(ParameterBank* inputs, ParameterBank* outputs, ParameterBank* group_inputs,
		    ParameterBank* more_outputs);
	// The same with one input bank, usually a group (a plain bank serves
	// as well).
	int32_t run_group(ParameterBank* outputs, ParameterBank* group_inputs, ParameterBank* more_outputs);

	ProcedureEngine& engine() const { return *engine_; }
	const HDevEngineCpp::HDevProcedure& procedure() const { return procedure_; }

private:
	ProcedureEngine* engine_; // owned elsewhere
	HDevEngineCpp::HDevProcedure procedure_;
};

// The text of the engine's global "gErrorString" (its first element), which
// a procedure sets when it fails; "" when it was never set or cannot be read.
std::string global_error_string(ProcedureEngine& engine);
// The same for the engine a runner runs on.
std::string get_global_error_string(const ProcedureRunner& runner);

#endif
