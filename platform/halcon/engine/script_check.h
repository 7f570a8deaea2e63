// Static check of procedure bodies: Tcl syntax, commands that exist, and the
// argument counts of operator and procedure calls. Used to pre-compile.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct Tcl_Interp;

namespace hdevengine_standin {

struct ScriptCall {
	std::string name;
	unsigned line;
};

struct ScriptCheck {
	// Answers the number of arguments a call of `name` takes, -1 when any
	// count goes (Tcl commands), -2 when there is no such command.
	std::function<int(const std::string& name)> arity;
};

// On success answers true and appends the literal command calls found; on
// failure answers false with the problem in `error` and its line (1-based)
// in `error_line`.
bool check_script(Tcl_Interp* interp, const std::string& script, const ScriptCheck& check,
		  std::vector<ScriptCall>& calls, std::string& error, unsigned& error_line);

} // namespace hdevengine_standin
