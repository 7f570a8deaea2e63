/*
 * Exchanges a file bank's values with a procedure as parallel tuples of names and values.
 * set_param reloads the file and sends every parameter; get_param writes the returned values into
 * the parameters found by name and saves the file.
 */
#include "gen_parameter_bank.h"

#include <ostream>
#include <stdexcept>
#include <string>

GenParameterBank::GenParameterBank(const boost::filesystem::path& file,
				   const pugi::xpath_node_set& variables)
	: FileParameterBank(file, variables)
{
}

ParameterBank& GenParameterBank::set_param(HDevEngineCpp::HDevProcedureCall& call)
{
	load();
	HalconCpp::HTuple names;
	HalconCpp::HTuple values;
	// One pass fills both tuples, which keeps a name and its value at the same index.
	for (auto& p : params_) {
		names.Append(HalconCpp::HTuple(HalconCpp::HString(p->name().c_str())));
		p->append_to(values);
	}
	call.SetInputCtrlParamTuple("GenParamNames", names);
	call.SetInputCtrlParamTuple("GenParamValues", values);
	return *this;
}

bool GenParameterBank::get_param(HDevEngineCpp::HDevProcedureCall& call)
{
	const HalconCpp::HTuple names = call.GetOutputCtrlParamTuple("GenParamNamesOut");
	const HalconCpp::HTuple values = call.GetOutputCtrlParamTuple("GenParamValuesOut");
	if (names.Length() != values.Length())
		throw std::runtime_error("GenParameterBank::get_param(): " + std::to_string(names.Length()) +
					 " names in GenParamNamesOut but " + std::to_string(values.Length()) +
					 " values in GenParamValuesOut");
	if (names.Length() == 0)
		return false;
	for (HalconCpp::Hlong i = 0; i < names.Length(); ++i)
		lookup(names[i].S().TextA())->from_element(values[i]);
	save();
	// Set here because this override does not go through the base class's get_param.
	changed_ = true;
	return true;
}

std::ostream& GenParameterBank::print(std::ostream& os) const
{
	os << "GenParams ";
	return ParameterBank::print(os);
}
