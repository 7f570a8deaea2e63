// ProcedureEngine: the runtime's one handle on the procedure engine that
// runs the vision functions' procedures. It applies the engine settings when
// it is made (no region clipping, just-in-time execution, remote debug
// server), finds and loads the procedures of a function's prefix once and
// keeps them by stage name, and undoes its own settings when it goes.
//
// The engine's procedure path and debug server belong to the process, not
// to one engine object; a program's new engine is made before its old one
// goes, so each engine records the path entries it added and, when it goes,
// takes out only those: the old engine never empties the path the new
// program set.
//
// A procedure's full name is the prefix, one separator character and the
// stage name ("blob_count_execute" is the stage "execute" of "blob_count").
#ifndef VISION_PROCEDURE_ENGINE_H
#define VISION_PROCEDURE_ENGINE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "HDevEngineCpp.h"

class ProcedureEngine {
public:
	using StageMap = std::map<std::string, HDevEngineCpp::HDevProcedure>;

	// Region clipping off; just-in-time execution on or off; with debug the
	// debug server on port (and password, when not empty) is started.
	// Engine errors throw HDevEngineException.
	ProcedureEngine(bool debug, uint16_t debug_port, const std::string& debug_password, bool jit);
	ProcedureEngine(const ProcedureEngine&) = delete;
	ProcedureEngine& operator=(const ProcedureEngine&) = delete;
	// Stops the debug server it started (unless another engine still
	// needs it), takes its path entries out, releases its procedures.
	~ProcedureEngine();

	// Loads the procedures whose names begin with prefix (read as a
	// regular expression) on first use; answers how many stages it holds.
	// A prefix asked for before is not searched again. An engine error
	// while loading stores nothing for the prefix.
	int procedures(const std::string& prefix);

	// The search path becomes exactly these files (also for every other
	// engine), or these files are added to it.
	void set_procedure_paths(const std::vector<std::string>& paths);
	void add_procedure_paths(const std::vector<std::string>& paths);

	// Prefix to stage to procedure; std::out_of_range "map::at" for a
	// prefix not loaded.
	const StageMap& stages(const std::string& prefix) const { return procedure_map_.at(prefix); }
	const std::map<std::string, StageMap>& procedure_map() const { return procedure_map_; }
	bool debug() const { return debug_; }
	bool jit() const { return jit_; }
	HDevEngineCpp::HDevEngine& engine() { return engine_; }

private:
	HDevEngineCpp::HDevEngine engine_;
	bool debug_;
	std::map<std::string, StageMap> procedure_map_;
	bool jit_;
};

#endif
