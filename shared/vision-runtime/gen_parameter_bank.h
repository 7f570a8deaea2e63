// GenParameterBank: a file bank (the parameters file of a vision-function
// instance) whose values travel to and from the procedures as a pair of
// tuples, names and values ("GenParamNames", "GenParamValues"; back as
// "GenParamNamesOut", "GenParamValuesOut").
#ifndef VISION_GEN_PARAMETER_BANK_H
#define VISION_GEN_PARAMETER_BANK_H

#include "file_parameter_bank.h"

class GenParameterBank : public FileParameterBank {
public:
	GenParameterBank(const boost::filesystem::path& file, const pugi::xpath_node_set& variables);

	// load, then every parameter's name and first value.
	ParameterBank& set_param(HDevEngineCpp::HDevProcedureCall& call) override;
	// Each returned name's parameter takes its value; then save. Empty
	// outputs: false, nothing written. Names and values of different
	// lengths are refused (std::runtime_error) before any value is taken;
	// a name the bank does not hold fails in lookup (std::out_of_range),
	// the values taken before it kept, the file not written.
	bool get_param(HDevEngineCpp::HDevProcedureCall& call) override;
	// "GenParams " and the bank's text.
	std::ostream& print(std::ostream& os) const override;
};

#endif
