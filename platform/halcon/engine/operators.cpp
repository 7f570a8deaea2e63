// The dispatcher that turns Tcl words into operator arguments and results
// back into the caller's variables.
#include "operators.h"

#include "thread_interp.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace hdevengine_standin {

namespace {

// Offers the operators to procedure bodies as Tcl commands. The table is built once, on first use,
// and stays unchanged, so commands can keep pointers to its rows. register_operators() ties each
// row and a thread context to run_operator(), which checks the argument count, converts the words,
// calls the row's function and stores the results in the variables the caller named. An exception
// from that function becomes a Tcl error with a HALCON error code. The readers at the end let
// those functions check one argument's length and type.
const std::vector<OperatorDef>& operator_table()
{
	static const std::vector<OperatorDef> table = [] {
		std::vector<OperatorDef> t;
		add_iconic_operators(t);
		add_data_operators(t);
		return t;
	}();
	return table;
}

// One per command and interpreter. op points into the static table; context may be null, and the
// command then reports an error instead of running.
struct CommandData {
	const OperatorDef* op;
	ThreadInterp* context;
};

// Builds the text for a wrong argument count, for example "get_dict_tuple DictHandle Key Tuple".
std::string usage(const OperatorDef& op)
{
	std::string u = op.name;
	for (const auto* list : {&op.iconic_in, &op.iconic_out, &op.control_in, &op.control_out})
		for (const char* p : *list)
			u += std::string(" ") + p;
	return u;
}

HalconCpp::HException value_error(const char* op, const char* param, const char* want)
{
	std::string msg = std::string(param) + ": " + want;
	return HalconCpp::HException(op, msg.c_str(), HalconCpp::H_ERR_VALUE);
}

// The error code becomes the list "HALCON code", from which body_error() reads the number back.
int fail(Tcl_Interp* interp, const std::string& message, const char* code)
{
	Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
	Tcl_SetErrorCode(interp, "HALCON", code, nullptr);
	return TCL_ERROR;
}

int run_operator(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
	const CommandData& cmd = *static_cast<const CommandData*>(data);
	const OperatorDef& op = *cmd.op;
	// objc includes the command name: two inputs and one output need objc 4.
	if (objc - 1 != op.arity()) {
		Tcl_SetObjResult(interp, Tcl_ObjPrintf("wrong # args: should be \"%s\"", usage(op).c_str()));
		return TCL_ERROR;
	}
	if (!cmd.context) {
		Tcl_SetResult(interp, const_cast<char*>("operators need an engine thread"), TCL_STATIC);
		return TCL_ERROR;
	}
	Tokens& tokens = cmd.context->tokens();
	OperatorArgs args;
	int at = 1;
	std::vector<HalconCpp::HObject> objects;
	for (size_t i = 0; i < op.iconic_in.size(); i++, at++) {
		if (!list_to_objects(interp, tokens, objv[at], objects))
			return TCL_ERROR;
		args.iconic_in.push_back(objects.size() == 1 ? objects[0] : concat_objects(objects));
	}
	// Output words are variable names and are only noted by position for now. For get_dict_object
	// the variable is word 1, so the control inputs start at word 2.
	int iconic_out_at = at;
	at += static_cast<int>(op.iconic_out.size());
	for (size_t i = 0; i < op.control_in.size(); i++, at++) {
		HalconCpp::HTuple t;
		if (!list_to_tuple(interp, tokens, objv[at], t))
			return TCL_ERROR;
		args.control_in.push_back(std::move(t));
	}
	int control_out_at = at;
	// Sized before the run because the operator functions assign to their slots by index.
	args.iconic_out.resize(op.iconic_out.size());
	args.control_out.resize(op.control_out.size());

	try {
		op.run(args);
	} catch (const HalconCpp::HException& e) {
		return fail(interp, std::string(op.name) + ": " + e.ErrorMessage(),
			    std::to_string(e.ErrorCode()).c_str());
	} catch (const std::exception& e) {
		return fail(interp, std::string(op.name) + ": " + e.what(), "0");
	} catch (...) {
		// Nothing may unwind through Tcl's C frames.
		return fail(interp, std::string(op.name) + ": unexpected error", "0");
	}

	// Variables are written only after the operator has succeeded, so a failing operator leaves
	// them as they were. Each iconic output becomes a list of one token, even if it holds several
	// objects.
	for (size_t i = 0; i < args.iconic_out.size(); i++) {
		Tcl_Obj* token = Tcl_NewListObj(0, nullptr);
		Tcl_ListObjAppendElement(nullptr, token, tokens.object_token(args.iconic_out[i]));
		if (!Tcl_ObjSetVar2(interp, objv[iconic_out_at + static_cast<int>(i)], nullptr, token,
				    TCL_LEAVE_ERR_MSG))
			return TCL_ERROR;
	}
	for (size_t i = 0; i < args.control_out.size(); i++)
		if (!Tcl_ObjSetVar2(interp, objv[control_out_at + static_cast<int>(i)], nullptr,
				    tuple_to_list(tokens, args.control_out[i]), TCL_LEAVE_ERR_MSG))
			return TCL_ERROR;
	return TCL_OK;
}

// text VALUE: VALUE marked as one text, also when it reads as a number.
int text_command(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
	if (objc != 2) {
		Tcl_WrongNumArgs(interp, 1, objv, "value");
		return TCL_ERROR;
	}
	Tcl_SetObjResult(interp, new_text(Tcl_GetString(objv[1])));
	return TCL_OK;
}

// Tcl calls this when the command is deleted; the table row and the context are not owned and
// stay.
void delete_command_data(ClientData data)
{
	delete static_cast<CommandData*>(data);
}

} // namespace

void register_operators(Tcl_Interp* interp, ThreadInterp* context)
{
	for (const auto& op : operator_table())
		Tcl_CreateObjCommand(interp, op.name, run_operator, new CommandData{&op, context},
				     delete_command_data);
	Tcl_CreateObjCommand(interp, "text", text_command, nullptr, nullptr);
}

int operator_arity(const std::string& name)
{
	for (const auto& op : operator_table())
		if (name == op.name)
			return op.arity();
	// Distinct from 0, a valid count, and from -1, which the script check uses for commands of
	// unknown count.
	return -2;
}

double real_arg(const char* op, const char* param, const HalconCpp::HTuple& value)
{
	// Length is tested first, so element 0 is read only if it exists. Integers pass as well: 3 is
	// read as 3.0, while the text "3" is refused.
	if (value.Length() != 1 || (value[0].Type() != HalconCpp::eElemLong &&
				    value[0].Type() != HalconCpp::eElemDouble))
		throw value_error(op, param, "expected one number");
	return value[0].D();
}

HalconCpp::Hlong integer_arg(const char* op, const char* param, const HalconCpp::HTuple& value)
{
	// No rounding: 3.0 is refused although it is a whole number.
	if (value.Length() != 1 || value[0].Type() != HalconCpp::eElemLong)
		throw value_error(op, param, "expected one integer");
	return value[0].L();
}

std::string text_arg(const char* op, const char* param, const HalconCpp::HTuple& value)
{
	if (value.Length() != 1 || value[0].Type() != HalconCpp::eElemString)
		throw value_error(op, param, "expected one text");
	return value[0].S().Str();
}

HalconCpp::HHandle handle_arg(const char* op, const char* param, const HalconCpp::HTuple& value)
{
	if (value.Length() != 1 || value[0].Type() != HalconCpp::eElemHandle)
		throw value_error(op, param, "expected one handle");
	return value[0].H();
}

} // namespace hdevengine_standin
