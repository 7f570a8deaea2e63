// The entry points of the vision runtime (online_vsm.h): the process's
// current program, its start and shutdown with the websocket server wired
// to it, and the image runs. Nothing thrown inside crosses into the C
// caller: every entry point answers through its result.
#include "online_vsm.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "bmp_wrapper.h"
#include "ips_log.h"
#include "jpg_wrapper.h"
#include "procedure_engine.h"
#include "server_wiring.h"
#include "vf_errors.h"
#include "vision_function.h"
#include "vision_program.h"
#include "vsm_result_code.h"

namespace {

// The current program. Made before the server wiring's first use, so that
// at exit the server and its thread end while the program still stands.
struct Runtime {
	// The procedure engine's process-wide settings, which a program's
	// engine undoes its part of when it goes, are made before the runtime,
	// so that at exit they outlive the program.
	Runtime() { ProcedureEngine settings_first(false, 0, "", false); }

	std::unique_ptr<VisionProgram> program;
	bool attached = false;
	// The current program's outputs were found too large for a result
	// block once: said once per program, not on every image.
	bool result_block_refusal_logged = false;
	// The outputs of the program the latest start tried, as far as its
	// loading laid them out (none when it failed before).
	VisionProgram::OutputLayout tried_layout;
};

Runtime& runtime()
{
	static Runtime r;
	return r;
}

void report(const char* entry, std::exception_ptr failure)
{
	try {
		std::rethrow_exception(failure);
	} catch (const std::runtime_error& e) {
		std::cerr << "random runtime exception: Error: " << e.what() << std::endl;
	} catch (const std::exception& e) {
		std::cerr << "random Exception: Error: " << e.what() << std::endl;
	} catch (...) {
		std::cerr << entry << ": unknown exception" << std::endl;
	}
}

// Takes the current program away from the server and its commands: it is
// marked shut down (under its lock, once no command holds it), so that a
// command still waiting for it answers an error instead of running; then
// the server lets go of it, waiting for the calls still inside it.
void retire(Runtime& rt)
{
	if (rt.program) {
		std::unique_lock<std::mutex> lock = rt.program->wait_until_idle();
		rt.program->shut_down = true;
		rt.program->runnable = false;
	}
	if (rt.attached) {
		server_wiring().detach();
		rt.attached = false;
	}
}

// Finalises every function between initialisation and execution; one that
// fails to finalise does not keep the others from it.
void finalise_functions(VisionProgram& vp)
{
	std::unique_lock<std::mutex> lock = vp.wait_until_idle();
	for (auto& entry : vp.functions) {
		try {
			entry.second->shutdown();
		} catch (...) {
			report("vsm_shutdown", std::current_exception());
		}
	}
}

std::unique_ptr<VisionProgram> empty_program()
{
	return std::unique_ptr<VisionProgram>(new VisionProgram(HalconDebug{}, boost::none));
}

// Replaces the current program by a new one (mode 0: empty, 1: from
// directory). The old program goes once the new one stands; a directory
// without a program, or a program without functions, leaves an empty one.
// A program that names a procedure library it lacks fails to start.
void start_program(Runtime& rt, int32_t mode, const char* directory)
{
	std::unique_ptr<VisionProgram> fresh = empty_program();
	if (mode == VSM_INIT_FROM_DIR) {
		// Its failures, a missing library (VFMissing) included, pass
		// out; where the failed program placed its outputs is kept.
		try {
			fresh->load_directory(directory);
		} catch (...) {
			rt.tried_layout = fresh->current_output_layout();
			throw;
		}
	}
	rt.program.swap(fresh);
	fresh.reset();
	rt.result_block_refusal_logged = false;
	try {
		if (mode == VSM_INIT_FROM_DIR)
			rt.program->init_vfs(nullptr);
	} catch (const VFMissing&) {
		std::unique_ptr<VisionProgram> empty = empty_program();
		rt.program.swap(empty);
	}
}

// The setters: 1 without a program, else 0.
template <class Call>
int on_program(Call call)
{
	Runtime& rt = runtime();
	if (!rt.program)
		return 1;
	call(*rt.program);
	return 0;
}

} // namespace

extern "C" int vsm_init(int32_t mode)
{
	Runtime& rt = runtime();
	try {
		const char* directory = std::getenv("ZQ_VF_DIR");
		if (!directory) {
			std::cerr << "'ZQ_VF_DIR' unset!" << std::endl;
			return 1;
		}
		if (mode != VSM_INIT_EMPTY && mode != VSM_INIT_FROM_DIR) {
			std::cerr << "Unknown startup mode for vsm_init()" << std::endl;
			return 1;
		}
		retire(rt);
		rt.tried_layout = VisionProgram::OutputLayout();
		start_program(rt, mode, directory);
		server_wiring().attach(*rt.program);
		rt.attached = true;
		return 0;
	} catch (...) {
		report("vsm_init", std::current_exception());
		// The program that stays current, the old one or the new one that
		// did not start, is never run; the master reads Status 64 where
		// the program that failed placed it, else where it can be found.
		if (rt.program)
			rt.program->stand_in_for_failed_start(rt.tried_layout);
		return 1;
	}
}

extern "C" int vsm_shutdown(void)
{
	Runtime& rt = runtime();
	try {
		retire(rt);
		if (rt.program)
			finalise_functions(*rt.program);
	} catch (...) {
		report("vsm_shutdown", std::current_exception());
	}
	return 0;
}

extern "C" int vsm_operation(const VsmOperationRequest* request)
{
	Runtime& rt = runtime();
	if (!rt.program || !request)
		return VSM_RC_ENGINE;
	try {
		rt.program->perform(request->input, request->inputSize, request->result, request->resultSize,
				    request->acqConfig, request->imgDir, request->imgDir2, request->imgIdx,
				    boost::none);
		return VSM_RC_OK;
	} catch (...) {
		return vsm_result_code(std::current_exception());
	}
}

extern "C" int vsm_acq_config(const ipsm_acq_config_versioned* config, size_t input_size, size_t result_size)
{
	Runtime& rt = runtime();
	if (!config)
		return VSM_ACQ_INVALID;
	try {
		if (!rt.program)
			return VisionProgram::check_acq_config(*config, input_size, result_size);
		return rt.program->set_acq_config(*config, input_size, result_size);
	} catch (...) {
		report("vsm_acq_config", std::current_exception());
		return VSM_ACQ_INVALID;
	}
}

extern "C" int vsm_set_camera_model(uint8_t model)
{
	Runtime& rt = runtime();
	if (!rt.program)
		return 0;
	try {
		rt.program->set_camera_model(model);
		return 0;
	} catch (const std::exception& e) {
		// the stored model stays as it was
		ipsLogPrint(IPS_LOG_ERROR, __func__, "camera model ignored: %s", e.what());
		return 1;
	} catch (...) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "camera model %d ignored", model);
		return 1;
	}
}

extern "C" void* vsm_init_result_block(void* result_block, size_t result_size, int zero)
{
	Runtime& rt = runtime();
	if (!rt.program)
		return nullptr;
	char* results = rt.program->init_result_block(result_block, result_size, zero != 0);
	if (!results && result_block && !rt.result_block_refusal_logged) {
		rt.result_block_refusal_logged = true;
		std::cerr << "vision program outputs need " << rt.program->results_length()
			  << " bytes of results, more than a result block of " << result_size
			  << " bytes holds: the result section stays empty" << std::endl;
	}
	return results;
}

extern "C" int vsm_set_nettime(int32_t value)
{
	return on_program([value](VisionProgram& vp) { vp.set_nettime(value); });
}

extern "C" int vsm_set_status(uint16_t value)
{
	return on_program([value](VisionProgram& vp) { vp.set_status(value); });
}

extern "C" int vsm_set_cycletime(uint16_t value)
{
	return on_program([value](VisionProgram& vp) { vp.set_cycletime(value); });
}

extern "C" int vsm_release_outputs(void)
{
	return on_program([](VisionProgram& vp) { vp.release_outputs(); });
}
