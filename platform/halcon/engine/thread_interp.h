// The safe Tcl interpreter of the calling thread, with the operator
// commands, the token table and the procedures of the path defined as Tcl
// procs (each compiled by Tcl once, at its first call in the thread).
#pragma once

#include "engine_state.h"
#include "procedure_library.h"
#include "tcl_values.h"

#include <tcl.h>

#include <string>
#include <unordered_map>

namespace hdevengine_standin {

class ThreadInterp {
public:
	// Created at the thread's first use, deleted when the thread ends.
	static ThreadInterp& current();
	~ThreadInterp();
	ThreadInterp(const ThreadInterp&) = delete;
	ThreadInterp& operator=(const ThreadInterp&) = delete;

	Tcl_Interp* interp() const { return interp_; }
	Tokens& tokens() { return tokens_; }

	// Replaces the interpreter when a body damaged it, defines the path's
	// procedures when the path changed since the last call, then `def`
	// itself unless it is defined already. Throws std::runtime_error when
	// Tcl refuses a definition.
	void prepare(const ProcedurePtr& def);

	// Calls in progress on this thread; tokens live until the outermost ends.
	int depth = 0;

	// Global variable through which a call hands out an output.
	static std::string output_variable(const std::string& parameter);

private:
	ThreadInterp();
	void create();
	void destroy();
	void define(const ProcedurePtr& def);
	void sync_path();
	static void command_changed(ClientData self, Tcl_Interp*, const char*, const char*, int);

	Tcl_Interp* interp_ = nullptr;
	Tokens tokens_;
	uint64_t generation_ = 0;
	std::unordered_map<std::string, ProcedurePtr> defined_;
	bool tainted_ = false;	// a body renamed or replaced a command
	bool quiet_ = false;	// our own changes do not taint
};

// Makes a fresh safe interpreter with the operator commands; `context`
// is handed to the commands (null for an interpreter that only lists them).
Tcl_Interp* create_safe_interp(ThreadInterp* context);

} // namespace hdevengine_standin
