// The engine's exception class.
#include "HDevEngineCpp.h"

namespace HDevEngineCpp {

// Holds what is known about one engine failure, from the message and category to the procedure,
// line and operator error code. The constructor turns null texts into empty strings, and
// CategoryText() maps the category to a fixed text.
HDevEngineException::HDevEngineException(const char* message, int category,
					 const char* exec_procedure_name, int prog_line_num,
					 const char* prog_line_name,
					 HalconCpp::Hlong halcon_error_code)
	: message_(message ? message : ""), category_(category),
	  procedure_(exec_procedure_name ? exec_procedure_name : ""), line_(prog_line_num),
	  line_name_(prog_line_name ? prog_line_name : ""), halcon_code_(halcon_error_code)
{
}

const char* HDevEngineException::CategoryText() const
{
	switch (category_) {
	case ExceptionNone:
		return "no error";
	case ExceptionGeneral:
		return "engine error";
	case ExceptionProcedureLoad:
		return "procedure not loaded";
	case ExceptionParameter:
		return "unknown parameter";
	case ExceptionParameterValue:
		return "invalid parameter value";
	case ExceptionExecution:
		return "error in procedure";
	case ExceptionOperator:
		return "operator error in procedure";
	// The category is a plain int, so values outside the list can arrive here.
	default:
		return "unknown category";
	}
}

} // namespace HDevEngineCpp
