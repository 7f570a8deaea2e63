// HDevProcedureCall: parameters by name and execution of the body.
#include "HDevEngineCpp.h"

#include "call_state.h"
#include "thread_interp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace hdevengine_standin {

using HDevEngineCpp::HDevEngineException;

namespace {

// Where a body error arose, read from Tcl's error trace: the innermost
// procedure frame, its line, and the command executed there.
struct ErrorSite {
	std::string procedure;
	int line = -1;
	std::string command;
};

ErrorSite error_site(const std::string& trace)
{
	ErrorSite site;
	const std::string marker = "(procedure \"";
	size_t at = trace.find(marker);
	if (at == std::string::npos)
		return site;
	size_t name_start = at + marker.size();
	size_t name_end = trace.find('"', name_start);
	if (name_end == std::string::npos)
		return site;
	site.procedure = trace.substr(name_start, name_end - name_start);
	// Procedures are called with a leading "::", which def->name does not have; removing it makes
	// both forms of the name agree.
	if (site.procedure.compare(0, 2, "::") == 0)
		site.procedure.erase(0, 2);
	size_t line_at = trace.find(" line ", name_end);
	// Skips the 6 characters of " line "; atoi stops at the closing parenthesis.
	if (line_at != std::string::npos)
		site.line = std::atoi(trace.c_str() + line_at + 6);
	// The command is quoted on the line after "while executing" or
	// "invoked from within", just before the procedure marker.
	size_t quote = trace.rfind("\n\"", at);
	if (quote != std::string::npos) {
		size_t start = quote + 2;
		// Keeps the first word only; the quote in the set ends a command that has no arguments.
		size_t end = trace.find_first_of(" \t\n\"", start);
		site.command = trace.substr(start, end == std::string::npos ? std::string::npos : end - start);
	}
	return site;
}

// Answers the text under key, or an empty string if the key is absent. The value still belongs to
// the dictionary, so it is copied into a std::string before the caller releases that. The key
// object starts without a reference and needs the pair of calls to be freed.
std::string dict_text(Tcl_Interp* interp, Tcl_Obj* dict, const char* key)
{
	Tcl_Obj* k = Tcl_NewStringObj(key, -1);
	Tcl_IncrRefCount(k);
	Tcl_Obj* v = nullptr;
	Tcl_DictObjGet(interp, dict, k, &v);
	Tcl_DecrRefCount(k);
	return v ? Tcl_GetString(v) : "";
}

HDevEngineException body_error(Tcl_Interp* interp, int rc, const ProcedureDef& def)
{
	// Copied first, because later calls on the interpreter may replace its result.
	std::string message = Tcl_GetStringResult(interp);
	Tcl_Obj* options = Tcl_GetReturnOptions(interp, rc);
	Tcl_IncrRefCount(options);
	std::string trace = dict_text(interp, options, "-errorinfo");
	std::string code = dict_text(interp, options, "-errorcode");
	Tcl_DecrRefCount(options);

	ErrorSite site = error_site(trace);
	if (site.procedure.empty())
		site.procedure = def.name;
	int category = HDevEngineException::ExceptionExecution;
	HalconCpp::Hlong halcon_code = 0;
	// Operator failures carry the error code "HALCON n", set by fail() in the dispatcher; "HALCON
	// 42" gives the operator category and code 42. Other body errors, such as a wrong argument
	// count, stay in the execution category with code 0.
	if (code.compare(0, 7, "HALCON ") == 0) {
		category = HDevEngineException::ExceptionOperator;
		halcon_code = std::strtol(code.c_str() + 7, nullptr, 10);
	}
	return HDevEngineException(message.c_str(), category, site.procedure.c_str(), site.line,
				   site.command.c_str(), halcon_code);
}

Tcl_Obj* word(const std::string& text)
{
	return Tcl_NewStringObj(text.c_str(), static_cast<int>(text.size()));
}

// Ends a call's use of the thread's interpreter whichever way it leaves.
class CallScope {
public:
	// depth counts the calls open on this thread's interpreter, since a call may start while
	// another is running.
	CallScope(ThreadInterp& ti, const ProcedureDef& def) : ti_(ti), def_(def) { ti_.depth++; }
	~CallScope()
	{
		// Removes the output variables so that a later call cannot read values left by this one.
		// Variables the body never set are no problem: without the error flag the unset fails
		// silently.
		for (const auto* names : {&def_.iconic_outputs, &def_.control_outputs})
			for (const auto& n : *names)
				Tcl_UnsetVar2(ti_.interp(), ThreadInterp::output_variable(n).c_str(), nullptr, 0);
		for (Tcl_Obj* o : words)
			Tcl_DecrRefCount(o);
		// Tokens are dropped only when the outermost call ends, because outer calls may still use
		// theirs.
		if (--ti_.depth == 0)
			ti_.tokens().clear();
	}
	// Takes a reference at once, so a word is released by the destructor even if building a later
	// one throws.
	void add(Tcl_Obj* o)
	{
		Tcl_IncrRefCount(o);
		words.push_back(o);
	}
	std::vector<Tcl_Obj*> words;

private:
	ThreadInterp& ti_;
	const ProcedureDef& def_;
};

} // namespace

// Also rejects a null name, so callers can use name as a map key once this returns.
void CallState::require(const std::vector<std::string>& declared, const char* name,
			const char* kind) const
{
	if (name && std::find(declared.begin(), declared.end(), name) != declared.end())
		return;
	std::string msg = std::string("procedure ") + def->name + " has no " + kind + " \"" +
			  (name ? name : "(null)") + "\"";
	throw HDevEngineException(msg.c_str(), HDevEngineException::ExceptionParameter,
				  def->name.c_str());
}

void CallState::execute()
{
	// Results of an earlier run go first, so a run that fails does not leave them to be read as
	// its own.
	control_out.clear();
	iconic_out.clear();
	ThreadInterp& ti = ThreadInterp::current();
	try {
		ti.prepare(def);
	} catch (const std::runtime_error& e) {
		throw HDevEngineException(e.what(), HDevEngineException::ExceptionProcedureLoad,
					  def->name.c_str());
	}
	Tcl_Interp* interp = ti.interp();
	Tokens& tokens = ti.tokens();
	// Created after prepare() has succeeded and before any word is built; from here on each exit,
	// by return or exception, cleans up.
	CallScope scope(ti, *def);

	// The words follow the order the operators use: iconic inputs, iconic output variables,
	// control inputs, control output variables.
	scope.add(word("::" + def->name));
	for (const auto& n : def->iconic_inputs) {
		auto it = iconic_in.find(n);
		if (it != iconic_in.end()) {
			scope.add(objects_to_list(tokens, it->second));
		} else {
			// An input that was never set is passed as an empty object tuple, so the number of
			// words stays the same.
			HalconCpp::HObject empty;
			empty.GenEmptyObj();
			scope.add(objects_to_list(tokens, {empty}));
		}
	}
	// Outputs are passed by name: the body writes to the variable, which is read back after the
	// call.
	for (const auto& n : def->iconic_outputs)
		scope.add(word(ThreadInterp::output_variable(n)));
	for (const auto& n : def->control_inputs) {
		auto it = control_in.find(n);
		scope.add(it != control_in.end() ? tuple_to_list(tokens, it->second)
						 : Tcl_NewListObj(0, nullptr));
	}
	for (const auto& n : def->control_outputs)
		scope.add(word(ThreadInterp::output_variable(n)));

	// The words are passed as separate objects and not parsed again, so texts with spaces or
	// brackets need no quoting.
	int rc = Tcl_EvalObjv(interp, static_cast<int>(scope.words.size()), scope.words.data(),
			      TCL_EVAL_GLOBAL);
	if (rc != TCL_OK) {
		// The exception must be built before the reset, which wipes the message it reads.
		HDevEngineException e = body_error(interp, rc, *def);
		Tcl_ResetResult(interp);
		throw e;
	}
	Tcl_ResetResult(interp);

	// Takes the conversion message from the interpreter before resetting it, and empties both maps
	// so that no partial set of outputs remains.
	auto bad_output = [&](const std::string& n) {
		std::string msg = "output " + n + " of " + def->name + ": " + Tcl_GetStringResult(interp);
		Tcl_ResetResult(interp);
		control_out.clear();
		iconic_out.clear();
		return HDevEngineException(msg.c_str(), HDevEngineException::ExceptionParameterValue,
					   def->name.c_str());
	};
	for (const auto& n : def->control_outputs) {
		// An output the body never set gives a null pointer and becomes an empty tuple. The
		// conversion has to happen while scope is alive, since its end may clear the tokens.
		Tcl_Obj* v = Tcl_GetVar2Ex(interp, ThreadInterp::output_variable(n).c_str(), nullptr, 0);
		HalconCpp::HTuple t;
		if (v && !list_to_tuple(interp, tokens, v, t))
			throw bad_output(n);
		control_out[n] = std::move(t);
	}
	for (const auto& n : def->iconic_outputs) {
		Tcl_Obj* v = Tcl_GetVar2Ex(interp, ThreadInterp::output_variable(n).c_str(), nullptr, 0);
		std::vector<HalconCpp::HObject> objects;
		if (v && !list_to_objects(interp, tokens, v, objects))
			throw bad_output(n);
		iconic_out[n] = std::move(objects);
	}
}

} // namespace hdevengine_standin

namespace HDevEngineCpp {

using hdevengine_standin::CallState;

HDevProcedureCall::HDevProcedureCall(const HDevProcedure& procedure)
{
	if (!procedure.IsLoaded())
		throw HDevEngineException("procedure not loaded", HDevEngineException::ExceptionProcedureLoad);
	state_ = std::make_shared<CallState>(procedure.Definition());
}

CallState& HDevProcedureCall::state() const
{
	// The pointer is empty for a call object that was not made from a loaded procedure.
	if (!state_)
		throw HDevEngineException("procedure call not created from a procedure",
					  HDevEngineException::ExceptionGeneral);
	return *state_;
}

void HDevProcedureCall::SetInputCtrlParamTuple(const char* name, const HalconCpp::HTuple& value)
{
	CallState& s = state();
	s.require(s.def->control_inputs, name, "control input");
	// Inputs stay set after Execute(), which clears outputs only, so a repeated run needs just the
	// changed ones.
	s.control_in[name] = value;
}

void HDevProcedureCall::SetInputIconicParamObject(const char* name, const HalconCpp::HObject& object)
{
	CallState& s = state();
	s.require(s.def->iconic_inputs, name, "iconic input");
	s.iconic_in[name] = {object};
}

void HDevProcedureCall::SetInputIconicParamVector(const char* name,
						  const HalconCpp::HObjectVector& vector)
{
	CallState& s = state();
	s.require(s.def->iconic_inputs, name, "iconic input");
	// A parameter is one flat list of objects, which nested vectors do not fit.
	if (vector.Dimension() != 1)
		throw HDevEngineException("only object vectors of dimension 1 can be passed",
					  HDevEngineException::ExceptionParameterValue, s.def->name.c_str());
	std::vector<HalconCpp::HObject> objects;
	for (HalconCpp::Hlong i = 0; i < vector.Length(); i++)
		objects.push_back(vector[i].O());
	s.iconic_in[name] = std::move(objects);
}

void HDevProcedureCall::Execute()
{
	state().execute();
}

HalconCpp::HTuple HDevProcedureCall::GetOutputCtrlParamTuple(const char* name) const
{
	CallState& s = state();
	s.require(s.def->control_outputs, name, "control output");
	auto it = s.control_out.find(name);
	// Before the first run, or after a failed one, a declared output reads as an empty tuple.
	return it == s.control_out.end() ? HalconCpp::HTuple() : it->second;
}

void HDevProcedureCall::GetOutputCtrlParamTuple(const char* name, HalconCpp::HTuple* value) const
{
	*value = GetOutputCtrlParamTuple(name);
}

HalconCpp::HObject HDevProcedureCall::GetOutputIconicParamObject(const char* name) const
{
	CallState& s = state();
	s.require(s.def->iconic_outputs, name, "iconic output");
	auto it = s.iconic_out.find(name);
	if (it == s.iconic_out.end())
		return hdevengine_standin::concat_objects({});
	// A single object is returned as it is; none or several are joined into one object tuple.
	if (it->second.size() == 1)
		return it->second[0];
	return hdevengine_standin::concat_objects(it->second);
}

HalconCpp::HObjectVector HDevProcedureCall::GetOutputIconicParamVector(const char* name) const
{
	CallState& s = state();
	s.require(s.def->iconic_outputs, name, "iconic output");
	HalconCpp::HObjectVector vector(1);
	auto it = s.iconic_out.find(name);
	if (it != s.iconic_out.end())
		for (size_t i = 0; i < it->second.size(); i++)
			vector[static_cast<HalconCpp::Hlong>(i)].O() = it->second[i];
	return vector;
}

HDevProcedure HDevProcedureCall::GetProcedure() const
{
	return HDevProcedure(state().def);
}

} // namespace HDevEngineCpp
