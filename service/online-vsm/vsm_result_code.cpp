/*
 * Turns the exception that ended an image run into its result code by rethrowing it and letting
 * the handlers sort it by type. Incompatibility and function errors go on to helpers, which choose
 * the log entry from the exception's fields. Halcon, engine, NoVF and BusyVP failures answer their
 * code without logging.
 */
#include "vsm_result_code.h"

#include <iostream>

#include "HDevEngineCpp.h"
#include "HalconCpp.h"
#include "ips_reg.h"
#include "online_vsm.h"
#include "runtime_enums.h"
#include "vf_errors.h"
#include "vision_function.h"
#include "vision_program.h"

namespace {

// Entry codes of the fieldbus log.
constexpr uint16_t log_program_incompatible = 1;
constexpr uint16_t log_function_incompatible = 2;
constexpr uint16_t log_no_roi = 3;
constexpr uint16_t log_program_error = 4;
constexpr uint16_t log_function_error = 5;

std::string model_text(uint8_t model)
{
	// Runs inside a handler of vsm_result_code, whose sibling handlers would not catch a throw
	// from here, so a model that to_string refuses by throwing is printed as its number.
	try {
		return to_string(CameraModel(model));
	} catch (const std::exception&) {
		return std::to_string(model);
	}
}

int function_error(const VFError& e)
{
	const int32_t id = e.error_id();
	if (id <= 0)
		return VSM_RC_OK;
	// Id 9999 still answers 8 and travels as the entry's last argument; 10000 answers 16 and is
	// itself the entry code.
	if (id < 10000) {
		if (e.number() != 0)
			ipsPlkLogError(e.number(), log_function_error, VSM_RC_VF_ERROR, uint32_t(id));
		else
			ipsPlkLogError(0, log_program_error, VSM_RC_VF_ERROR, uint32_t(id));
		return VSM_RC_VF_ERROR;
	}
	ipsPlkLogError(e.number(), uint16_t(id), VSM_RC_VF_ERROR_HIGH, 0);
	return VSM_RC_VF_ERROR_HIGH;
}

int not_compatible(const VisionProgram::NotCompatible& e)
{
	if (e.function != 0) {
		ipsPlkLogError(uint8_t(e.function), log_function_incompatible, e.camera_model, 0);
		std::cerr << "Vision Function #" << e.function << " not compatible with host "
			  << model_text(e.camera_model) << std::endl;
	} else {
		ipsPlkLogError(0, log_program_incompatible, e.camera_model, 0);
		std::cerr << "Vision Program not compatible with host " << model_text(e.camera_model) << std::endl;
	}
	return VSM_RC_ENGINE;
}

} // namespace

int vsm_result_code(std::exception_ptr failure)
{
	// The first matching handler wins, so std::exception must stay behind the specific types, or
	// those derived from it would answer 4.
	try {
		std::rethrow_exception(failure);
	} catch (const HalconCpp::HException&) {
		return VSM_RC_ENGINE;
	} catch (const HDevEngineCpp::HDevEngineException&) {
		return VSM_RC_ENGINE;
	} catch (const VisionProgram::NoVF&) {
		return VSM_RC_ENGINE;
	} catch (const VisionProgram::NotCompatible& e) {
		return not_compatible(e);
	} catch (const VisionProgram::BusyVP&) {
		return VSM_RC_BUSY;
	} catch (const VisionFunction::NoROI& e) {
		ipsPlkLogError(e.number, log_no_roi, 0, 0);
		return VSM_RC_VF_ERROR_HIGH;
	} catch (const VFError& e) {
		return function_error(e);
	} catch (const std::exception& e) {
		std::cerr << "vsm_operation: " << e.what() << std::endl;
		return VSM_RC_EXCEPTION;
	} catch (...) {
		std::cerr << "vsm_operation: unknown exception" << std::endl;
		return VSM_RC_EXCEPTION;
	}
}
