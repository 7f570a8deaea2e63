// Per-thread safe interpreters.
#include "thread_interp.h"

#include "command_names.h"
#include "operators.h"

#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

namespace hdevengine_standin {

namespace {

// Commands that would let one body change what later bodies run (event
// scripts, execution traces, namespaces, aliases) without deleting or
// renaming a command; the safe set keeps them, we hide them as well.
const char* const hidden_for_bodies[] = {"after", "vwait", "update", "trace", "namespace", "interp"};

void init_tcl_library()
{
	static std::once_flag once;
	std::call_once(once, [] { Tcl_FindExecutable(nullptr); });
}

// Formal arguments in calling order: iconic inputs, iconic outputs, control
// inputs, control outputs. Outputs arrive as the names of the caller's
// variables and are linked to locals of the declared names.
Tcl_Obj* formal_arguments(const ProcedureDef& def, std::string& prologue)
{
	Tcl_Obj* args = Tcl_NewListObj(0, nullptr);
	auto inputs = [&](const std::vector<std::string>& names) {
		for (const auto& n : names)
			Tcl_ListObjAppendElement(nullptr, args, Tcl_NewStringObj(n.c_str(), -1));
	};
	auto outputs = [&](const std::vector<std::string>& names) {
		for (const auto& n : names) {
			std::string link = "__out_" + n;
			Tcl_ListObjAppendElement(nullptr, args, Tcl_NewStringObj(link.c_str(), -1));
			prologue += (prologue.empty() ? "upvar 1" : "") + (" $" + link + " " + n);
		}
	};
	inputs(def.iconic_inputs);
	outputs(def.iconic_outputs);
	inputs(def.control_inputs);
	outputs(def.control_outputs);
	return args;
}

// Without the library scripts there is no `unknown`; ours only refuses, and
// being a command it is watched like the others.
int unknown_command(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
	Tcl_SetObjResult(interp, Tcl_ObjPrintf("invalid command name \"%s\"",
					       objc > 1 ? Tcl_GetString(objv[1]) : ""));
	return TCL_ERROR;
}

std::vector<std::string> global_commands(Tcl_Interp* interp)
{
	std::vector<std::string> out;
	if (Tcl_Eval(interp, "info commands") == TCL_OK) {
		int n;
		Tcl_Obj** words;
		if (Tcl_ListObjGetElements(interp, Tcl_GetObjResult(interp), &n, &words) == TCL_OK)
			for (int i = 0; i < n; i++)
				out.push_back(Tcl_GetString(words[i]));
	}
	Tcl_ResetResult(interp);
	return out;
}

} // namespace

Tcl_Interp* create_safe_interp(ThreadInterp* context)
{
	init_tcl_library();
	Tcl_Interp* interp = Tcl_CreateInterp();
	// Hides exec, open, file, socket, load, source, cd, glob, exit and the
	// other commands that reach outside the interpreter.
	Tcl_MakeSafe(interp);
	for (const char* name : hidden_for_bodies)
		Tcl_HideCommand(interp, name, name);
	register_operators(interp, context);
	Tcl_CreateObjCommand(interp, "unknown", unknown_command, nullptr, nullptr);
	return interp;
}

ThreadInterp& ThreadInterp::current()
{
	thread_local std::unique_ptr<ThreadInterp> mine(new ThreadInterp());
	return *mine;
}

ThreadInterp::ThreadInterp()
{
	create();
}

ThreadInterp::~ThreadInterp()
{
	destroy();
	Tcl_FinalizeThread();
}

void ThreadInterp::create()
{
	interp_ = create_safe_interp(this);
	// Renaming or replacing any command (a builtin, an operator, a procedure)
	// marks the interpreter for replacement before the next call.
	for (const auto& name : global_commands(interp_))
		Tcl_TraceCommand(interp_, name.c_str(), TCL_TRACE_RENAME | TCL_TRACE_DELETE,
				 command_changed, this);
	tainted_ = false;
	generation_ = 0;
}

void ThreadInterp::destroy()
{
	tokens_.clear();
	defined_.clear();
	quiet_ = true;
	Tcl_DeleteInterp(interp_);
	quiet_ = false;
	interp_ = nullptr;
}

void ThreadInterp::command_changed(ClientData self, Tcl_Interp*, const char*, const char*, int)
{
	auto* me = static_cast<ThreadInterp*>(self);
	if (!me->quiet_)
		me->tainted_ = true;
}

std::string ThreadInterp::output_variable(const std::string& parameter)
{
	return "::__hdev_out_" + parameter;
}

void ThreadInterp::define(const ProcedurePtr& def)
{
	std::string name = "::" + def->name;
	std::string prologue;
	Tcl_Obj* words[4];
	words[0] = Tcl_NewStringObj("proc", -1);
	words[1] = Tcl_NewStringObj(name.c_str(), -1);
	words[2] = formal_arguments(*def, prologue);
	// The prologue shares the body's first line so that line numbers in
	// error reports are those of the body.
	if (!prologue.empty())
		prologue += "; ";
	words[3] = Tcl_NewStringObj((prologue + def->body).c_str(), -1);
	for (Tcl_Obj* w : words)
		Tcl_IncrRefCount(w);
	quiet_ = true;
	int rc = Tcl_EvalObjv(interp_, 4, words, TCL_EVAL_GLOBAL);
	quiet_ = false;
	for (Tcl_Obj* w : words)
		Tcl_DecrRefCount(w);
	if (rc != TCL_OK)
		throw std::runtime_error("cannot define procedure " + def->name + ": " +
					 Tcl_GetStringResult(interp_));
	Tcl_TraceCommand(interp_, name.c_str(), TCL_TRACE_RENAME | TCL_TRACE_DELETE, command_changed, this);
	defined_[def->name] = def;
}

void ThreadInterp::sync_path()
{
	PathSnapshot snap = EngineState::instance().snapshot();
	quiet_ = true;
	for (const auto& entry : defined_)
		Tcl_DeleteCommand(interp_, ("::" + entry.first).c_str());
	quiet_ = false;
	defined_.clear();
	for (const auto& def : snap.procedures)
		define(def);
	generation_ = snap.generation;
}

void ThreadInterp::prepare(const ProcedurePtr& def)
{
	if (tainted_ && depth == 0) {
		destroy();
		create();
	}
	if (generation_ != EngineState::instance().generation())
		sync_path();
	auto it = defined_.find(def->name);
	if (it == defined_.end() || it->second != def)
		define(def);
}

bool reserved_command_name(const std::string& name)
{
	static const std::set<std::string> names = [] {
		Tcl_Interp* interp = create_safe_interp(nullptr);
		std::vector<std::string> list = global_commands(interp);
		Tcl_DeleteInterp(interp);
		return std::set<std::string>(list.begin(), list.end());
	}();
	return names.count(name) != 0;
}

} // namespace hdevengine_standin

// Tcl keeps a small block of thread data for a thread that touched its
// objects and ended without Tcl_FinalizeThread (threads of the libraries
// that call into the engine, not ours to end); a sanitized build would
// report it as a leak at every process end.
#if defined(__SANITIZE_ADDRESS__)
#define ZOQ_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOQ_LEAK_CHECKED 1
#endif
#endif
#ifdef ZOQ_LEAK_CHECKED
extern "C" const char* __lsan_default_suppressions()
{
	return "leak:libtcl8.6.so\n";
}
#endif
