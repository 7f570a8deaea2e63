#include "procedure_engine.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <set>
#include <utility>

#include "HalconCpp.h"

namespace {

// The process's procedure path and debug server as the engines set them:
// which engine added which path entry, and which engines need the debug
// server. Engines are made and destroyed on the manager's receive thread
// and, through the websocket commands, on the server thread.
struct EngineSettings {
	// guards path, debug_users, and the engine's path while procedures
	// are searched and loaded
	std::mutex mutex;
	std::vector<std::pair<const ProcedureEngine*, std::string>> path;
	std::set<const ProcedureEngine*> debug_users;
};

// Never destroyed: an engine of an object with static storage (a program
// the process keeps) may go at exit after statics made later, this one
// among them, and still undoes its path entries here.
EngineSettings& settings()
{
	static EngineSettings* s = new EngineSettings;
	return *s;
}

void apply_path_locked(HDevEngineCpp::HDevEngine& engine, const EngineSettings& s)
{
	engine.SetProcedurePath(nullptr);
	for (const auto& entry : s.path)
		engine.AddProcedurePath(entry.second.c_str());
}

} // namespace

ProcedureEngine::ProcedureEngine(bool debug, uint16_t debug_port, const std::string& debug_password, bool jit)
	: debug_(debug), jit_(jit)
{
	HalconCpp::SetSystem("clip_region", "false");
	engine_.SetEngineAttribute("execute_procedures_jit_compiled", jit ? "true" : "false");
	if (!debug)
		return;
	engine_.SetEngineAttribute("debug_port", HalconCpp::HTuple(HalconCpp::Hlong(debug_port)));
	engine_.SetEngineAttribute("debug_wait_for_connection", "false");
	if (!debug_password.empty())
		engine_.SetEngineAttribute("debug_password", debug_password.c_str());
	engine_.StartDebugServer();
	EngineSettings& s = settings();
	std::lock_guard<std::mutex> lock(s.mutex);
	s.debug_users.insert(this);
}

ProcedureEngine::~ProcedureEngine()
{
	EngineSettings& s = settings();
	std::lock_guard<std::mutex> lock(s.mutex);
	try {
		if (debug_ && s.debug_users.erase(this) && s.debug_users.empty())
			engine_.StopDebugServer();
		const auto mine = [this](const auto& entry) { return entry.first == this; };
		if (std::any_of(s.path.begin(), s.path.end(), mine)) {
			s.path.erase(std::remove_if(s.path.begin(), s.path.end(), mine), s.path.end());
			apply_path_locked(engine_, s);
		}
	} catch (...) {
		std::cerr << "ProcedureEngine: could not undo its engine settings" << std::endl;
	}
}

int ProcedureEngine::procedures(const std::string& prefix)
{
	const auto known = procedure_map_.find(prefix);
	if (known != procedure_map_.end())
		return int(known->second.size());

	// Another engine that goes rebuilds the path: search and load while
	// the path is whole.
	EngineSettings& s = settings();
	std::lock_guard<std::mutex> lock(s.mutex);
	using HalconCpp::HTuple;
	const HTuple names = engine_.GetProcedureNames().TupleRegexpSelect(HTuple(("^" + prefix).c_str()));
	// The prefix and the one separator character after it.
	const HTuple stage_names = names.TupleStrLastN(HTuple(HalconCpp::Hlong(prefix.size() + 1)));
	StageMap stages;
	for (HalconCpp::Hlong i = 0; i < names.Length(); i++) {
		const std::string name = names[i].S().Str();
		HDevEngineCpp::HDevProcedure procedure(name.c_str());
		if (jit_ && !procedure.CompileUsedProcedures())
			std::clog << " could not JIT-pre-compile " << name << std::endl;
		stages.emplace(stage_names[i].S().Str(), procedure);
	}
	const int count = int(stages.size());
	procedure_map_.emplace(prefix, std::move(stages));
	return count;
}

void ProcedureEngine::set_procedure_paths(const std::vector<std::string>& paths)
{
	EngineSettings& s = settings();
	std::lock_guard<std::mutex> lock(s.mutex);
	s.path.clear();
	for (const auto& p : paths)
		s.path.emplace_back(this, p);
	apply_path_locked(engine_, s);
}

void ProcedureEngine::add_procedure_paths(const std::vector<std::string>& paths)
{
	EngineSettings& s = settings();
	std::lock_guard<std::mutex> lock(s.mutex);
	for (const auto& p : paths) {
		engine_.AddProcedurePath(p.c_str());
		s.path.emplace_back(this, p);
	}
}
