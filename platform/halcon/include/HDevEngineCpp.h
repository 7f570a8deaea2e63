// Stand-in for the procedure engine's C++ interface: procedure path,
// procedures loaded by name, calls with parameters passed by name, global
// control variables and the engine's exception. Procedures come from
// procedure library files (XML with Tcl bodies; see ENGINE.md beside the
// engine's sources) and run in a safe Tcl interpreter on the calling thread.
#ifndef HDEVENGINECPP_H
#define HDEVENGINECPP_H

#include <memory>
#include <string>

#include "HalconCpp.h"

namespace hdevengine_standin {
struct ProcedureDef;
class CallState;
} // namespace hdevengine_standin

namespace HDevEngineCpp {

// The engine's error. Like the image library's HException it is not
// derived from std::exception, so that callers keep the families apart.
class HDevEngineException {
public:
	enum ExceptionCategory {
		ExceptionNone = 0,
		ExceptionGeneral = 1,		// engine misuse, bad attribute
		ExceptionProcedureLoad = 2,	// procedure not on the path
		ExceptionParameter = 3,		// name the procedure does not declare
		ExceptionParameterValue = 4,	// value that cannot be passed
		ExceptionExecution = 5,		// error raised by a procedure body
		ExceptionOperator = 6,		// image-library error inside a body
	};

	HDevEngineException(const char* message, int category = ExceptionGeneral,
			    const char* exec_procedure_name = "", int prog_line_num = -1,
			    const char* prog_line_name = "", HalconCpp::Hlong halcon_error_code = 0);

	const char* Message() const { return message_.c_str(); }
	int Category() const { return category_; }
	const char* CategoryText() const;
	// Procedure in which the error arose (for a body error the innermost
	// procedure), line of its body (1-based; -1 when not in a body) and the
	// operator or command executed on that line.
	const char* ExecProcedureName() const { return procedure_.c_str(); }
	int ProgLineNum() const { return line_; }
	const char* ProgLineName() const { return line_name_.c_str(); }
	// Error code of an image-library error inside a body, else 0.
	HalconCpp::Hlong HalconErrorCode() const { return halcon_code_; }

private:
	std::string message_;
	int category_;
	std::string procedure_;
	int line_;
	std::string line_name_;
	HalconCpp::Hlong halcon_code_;
};

// Handle on the one engine of the process; every handle sees the same
// procedure path, attributes and global variables.
class HDevEngine {
public:
	HDevEngine() = default;

	// "execute_procedures_jit_compiled", "debug_wait_for_connection":
	// "true"/"false"; "debug_port": 1..65535; "debug_password": a text.
	void SetEngineAttribute(const char* name, const HalconCpp::HTuple& value);
	HalconCpp::HTuple GetEngineAttribute(const char* name) const;

	// Debug-server state only; this stand-in serves no debugger.
	void StartDebugServer();
	void StopDebugServer();

	// Entries are procedure library files, several separated by ':'.
	// SetProcedurePath(nullptr) empties the path.
	void SetProcedurePath(const char* path);
	void AddProcedurePath(const char* path);
	// Every procedure on the path, in path order and then file order; a name
	// defined twice counts once, where it is found first.
	HalconCpp::HTuple GetProcedureNames() const;

	// Global control variables, written by procedure bodies
	// (set_global_ctrl_var) and read here. A name never set throws.
	HalconCpp::HTuple GetGlobalCtrlVarTuple(const char* name) const;
	void SetGlobalCtrlVarTuple(const char* name, const HalconCpp::HTuple& value);
	HalconCpp::HTuple GetGlobalCtrlVarNames() const;
};

class HDevProcedureCall;

// A procedure loaded from the path. Copies share the loaded procedure; a
// later change of the path or of its file does not change a loaded one.
class HDevProcedure {
public:
	HDevProcedure() = default;
	// Loads; an unknown name throws HDevEngineException.
	explicit HDevProcedure(const char* name);
	void LoadProcedure(const char* name);

	bool IsLoaded() const { return def_ != nullptr; }
	HalconCpp::HString GetName() const;
	HalconCpp::HString GetLibraryPath() const;

	HalconCpp::HTuple GetInputIconicParamNames() const;
	HalconCpp::HTuple GetOutputIconicParamNames() const;
	HalconCpp::HTuple GetInputCtrlParamNames() const;
	HalconCpp::HTuple GetOutputCtrlParamNames() const;
	// Procedures of the path that the body calls, directly or not.
	HalconCpp::HTuple GetUsedProcedureNames() const;

	// Checks the body and every procedure it calls (syntax, commands,
	// argument counts). Answers false, and logs why, instead of throwing.
	bool CompileUsedProcedures() const;

	HDevProcedureCall CreateCall() const;

	const std::shared_ptr<const hdevengine_standin::ProcedureDef>& Definition() const { return def_; }

private:
	friend class HDevProcedureCall;
	explicit HDevProcedure(std::shared_ptr<const hdevengine_standin::ProcedureDef> def)
		: def_(std::move(def)) {}

	std::shared_ptr<const hdevengine_standin::ProcedureDef> def_;
};

// One call of a procedure: inputs set by name, Execute on the calling
// thread, outputs read by name. Copies share the same call. A name the
// procedure does not declare (in that direction) throws; inputs left unset
// pass as empty; outputs the body did not set read empty.
class HDevProcedureCall {
public:
	HDevProcedureCall() = default;
	explicit HDevProcedureCall(const HDevProcedure& procedure);

	void SetInputCtrlParamTuple(const char* name, const HalconCpp::HTuple& value);
	void SetInputIconicParamObject(const char* name, const HalconCpp::HObject& object);
	void SetInputIconicParamVector(const char* name, const HalconCpp::HObjectVector& vector);

	// Runs the procedure to its end; a body error throws HDevEngineException
	// and leaves the outputs empty.
	void Execute();

	HalconCpp::HTuple GetOutputCtrlParamTuple(const char* name) const;
	void GetOutputCtrlParamTuple(const char* name, HalconCpp::HTuple* value) const;
	HalconCpp::HObject GetOutputIconicParamObject(const char* name) const;
	HalconCpp::HObjectVector GetOutputIconicParamVector(const char* name) const;

	HDevProcedure GetProcedure() const;

private:
	hdevengine_standin::CallState& state() const;

	std::shared_ptr<hdevengine_standin::CallState> state_;
};

} // namespace HDevEngineCpp

#endif
