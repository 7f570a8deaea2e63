// The operator commands that procedure bodies call, named as the image
// library's operators and taking their arguments in the same order: iconic
// inputs, iconic output variables, control inputs, control output variables.
#pragma once

#include "HalconCpp.h"

#include <tcl.h>

#include <functional>
#include <string>
#include <vector>

namespace hdevengine_standin {

class ThreadInterp;

struct OperatorArgs {
	std::vector<HalconCpp::HObject> iconic_in;
	std::vector<HalconCpp::HTuple> control_in;
	std::vector<HalconCpp::HObject> iconic_out;	// sized by the caller
	std::vector<HalconCpp::HTuple> control_out;	// sized by the caller
};

struct OperatorDef {
	const char* name;
	std::vector<const char*> iconic_in;
	std::vector<const char*> iconic_out;
	std::vector<const char*> control_in;
	std::vector<const char*> control_out;
	std::function<void(OperatorArgs&)> run;

	int arity() const
	{
		return static_cast<int>(iconic_in.size() + iconic_out.size() + control_in.size() +
					control_out.size());
	}
};

// Tables of the operator groups.
void add_iconic_operators(std::vector<OperatorDef>& table);
void add_data_operators(std::vector<OperatorDef>& table);

// Creates every operator command, and the helper command `text`, in interp.
void register_operators(Tcl_Interp* interp, ThreadInterp* context);

// Number of arguments of an operator command; -2 for no operator.
int operator_arity(const std::string& name);

// Argument readers for operator implementations; they throw the image
// library's HException (H_ERR_VALUE) naming the operator and parameter.
double real_arg(const char* op, const char* param, const HalconCpp::HTuple& value);
HalconCpp::Hlong integer_arg(const char* op, const char* param, const HalconCpp::HTuple& value);
std::string text_arg(const char* op, const char* param, const HalconCpp::HTuple& value);
HalconCpp::HHandle handle_arg(const char* op, const char* param, const HalconCpp::HTuple& value);

} // namespace hdevengine_standin
