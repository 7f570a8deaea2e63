// Procedure libraries of the engine stand-in: XML files holding procedures
// with a declared interface and a Tcl body (format: ENGINE.md).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace hdevengine_standin {

struct ProcedureDef {
	std::string name;
	std::vector<std::string> iconic_inputs;
	std::vector<std::string> iconic_outputs;
	std::vector<std::string> control_inputs;
	std::vector<std::string> control_outputs;
	std::string body;
	std::string library;	// file the procedure came from
	unsigned body_line = 1;	// line of the file on which body line 1 stands

	// Every declared parameter name, in calling order.
	bool declares(const std::string& parameter) const;
};

using ProcedurePtr = std::shared_ptr<const ProcedureDef>;

struct ProcedureLibrary {
	std::string path;
	std::vector<ProcedurePtr> procedures;	// file order
};

// Malformed library file; the text names the file and, where known, the line.
class LibraryError : public std::runtime_error {
public:
	using std::runtime_error::runtime_error;
};

// Reads and checks one library file. Throws LibraryError.
std::shared_ptr<const ProcedureLibrary> load_procedure_library(const std::string& path);

// Parses library text; `path` only names it in messages and definitions.
std::shared_ptr<const ProcedureLibrary> parse_procedure_library(const std::string& text,
								 const std::string& path);

// Procedure and parameter names: C identifiers, not starting with "__".
bool valid_identifier(const std::string& name);

} // namespace hdevengine_standin
