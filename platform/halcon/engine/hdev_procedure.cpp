// HDevProcedure: loading by name, interface, pre-compilation check.
#include "HDevEngineCpp.h"

#include "engine_state.h"
#include "operators.h"
#include "script_check.h"
#include "thread_interp.h"
#include "tuple_text.h"

#include <deque>
#include <iostream>
#include <map>
#include <set>

namespace HDevEngineCpp {

namespace {

using namespace hdevengine_standin;

// Walks def and the path's procedures it calls; answers false at the first
// body that does not pass the check, with the reason in `error`.
bool walk_used(const ProcedurePtr& def, std::vector<std::string>& used, std::string& error)
{
	ThreadInterp& ti = ThreadInterp::current();
	std::map<std::string, ProcedurePtr> path;
	// The snapshot is in path order and emplace() keeps an existing entry, so the first definition
	// of a name wins.
	for (const auto& p : EngineState::instance().snapshot().procedures)
		path.emplace(p->name, p);
	// Overrides the scanned entry: a recursive call is then checked against the definition being
	// walked, even if the path now holds another one.
	path[def->name] = def;

	ScriptCheck check;
	// Looks a name up as operator, then path procedure, then any other Tcl command, so an operator
	// hides a procedure of the same name. Answers the argument count, -1 for a command whose count
	// is not known, or -2 for an unknown name.
	check.arity = [&](const std::string& name) {
		int ops = operator_arity(name);
		if (ops != -2)
			return ops;
		auto it = path.find(name);
		if (it != path.end()) {
			const ProcedureDef& p = *it->second;
			// Outputs count too, since the caller passes a variable name for each: two control
			// inputs and one iconic output make 3.
			return static_cast<int>(p.iconic_inputs.size() + p.iconic_outputs.size() +
						p.control_inputs.size() + p.control_outputs.size());
		}
		Tcl_CmdInfo info;
		return Tcl_GetCommandInfo(ti.interp(), name.c_str(), &info) ? -1 : -2;
	};

	// Starting with def's own name keeps recursion out of the result and, with the insert below,
	// ends the walk on call cycles.
	std::set<std::string> seen{def->name};
	std::deque<ProcedurePtr> pending{def};
	// Breadth first: if A calls B and C, and B calls D, the result is B, C, D.
	while (!pending.empty()) {
		ProcedurePtr p = pending.front();
		pending.pop_front();
		std::vector<ScriptCall> calls;
		std::string why;
		unsigned line = 0;
		if (!check_script(ti.interp(), p->body, check, calls, why, line)) {
			error = p->name + " line " + std::to_string(line) + " (" + p->library + " line " +
				std::to_string(p->body_line + line - 1) + "): " + why;
			return false;
		}
		for (const auto& c : calls) {
			auto it = path.find(c.name);
			if (it == path.end() || operator_arity(c.name) != -2 || !seen.insert(c.name).second)
				continue;
			used.push_back(c.name);
			pending.push_back(it->second);
		}
	}
	return true;
}

HalconCpp::HTuple names_of(const std::shared_ptr<const ProcedureDef>& def,
			   std::vector<std::string> ProcedureDef::*list)
{
	// Shared null check for the four parameter-name getters, which differ only in the member they
	// point to.
	if (!def)
		throw HDevEngineException("procedure not loaded", HDevEngineException::ExceptionProcedureLoad);
	return text_tuple((*def).*list);
}

} // namespace

HDevProcedure::HDevProcedure(const char* name)
{
	LoadProcedure(name);
}

void HDevProcedure::LoadProcedure(const char* name)
{
	if (!name)
		throw HDevEngineException("no procedure name", HDevEngineException::ExceptionProcedureLoad);
	EngineState& engine = EngineState::instance();
	for (const auto& p : engine.rescan().procedures) {
		if (p->name == name) {
			// def_ changes only on a match, so a failed load keeps the previous procedure.
			def_ = p;
			return;
		}
	}
	std::string msg = std::string("procedure ") + name + " is not on the procedure path";
	// The wanted procedure may sit in a library that could not be used, so the reasons go into the
	// message.
	for (const auto& skipped : engine.skipped_libraries())
		msg += "; skipped " + skipped;
	throw HDevEngineException(msg.c_str(), HDevEngineException::ExceptionProcedureLoad, name);
}

HalconCpp::HString HDevProcedure::GetName() const
{
	return def_ ? HalconCpp::HString(def_->name) : HalconCpp::HString("");
}

HalconCpp::HString HDevProcedure::GetLibraryPath() const
{
	return def_ ? HalconCpp::HString(def_->library) : HalconCpp::HString("");
}

HalconCpp::HTuple HDevProcedure::GetInputIconicParamNames() const
{
	return names_of(def_, &ProcedureDef::iconic_inputs);
}

HalconCpp::HTuple HDevProcedure::GetOutputIconicParamNames() const
{
	return names_of(def_, &ProcedureDef::iconic_outputs);
}

HalconCpp::HTuple HDevProcedure::GetInputCtrlParamNames() const
{
	return names_of(def_, &ProcedureDef::control_inputs);
}

HalconCpp::HTuple HDevProcedure::GetOutputCtrlParamNames() const
{
	return names_of(def_, &ProcedureDef::control_outputs);
}

HalconCpp::HTuple HDevProcedure::GetUsedProcedureNames() const
{
	if (!def_)
		throw HDevEngineException("procedure not loaded", HDevEngineException::ExceptionProcedureLoad);
	std::vector<std::string> used;
	std::string error;
	// The verdict is not used: if a body fails the check, the names found up to then are returned.
	walk_used(def_, used, error);
	return text_tuple(used);
}

bool HDevProcedure::CompileUsedProcedures() const
{
	if (!def_)
		return false;
	std::vector<std::string> used;
	std::string error;
	bool ok = true;
	// Tcl must accept the definitions, and the interpreter then holds
	// exactly the procedures of the path.
	try {
		ThreadInterp::current().prepare(def_);
	} catch (const std::exception& e) {
		ok = false;
		error = e.what();
	}
	// The short circuit keeps the message from prepare() when that step has already failed.
	ok = ok && walk_used(def_, used, error);
	if (!ok)
		std::clog << "HDevEngine: cannot compile " << def_->name << ": " << error << std::endl;
	return ok;
}

HDevProcedureCall HDevProcedure::CreateCall() const
{
	return HDevProcedureCall(*this);
}

} // namespace HDevEngineCpp
