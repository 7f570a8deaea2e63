// The state of one procedure call: inputs by name, execution in the
// thread's interpreter, outputs by name.
#pragma once

#include "procedure_library.h"

#include "HalconCpp.h"

#include <map>
#include <string>
#include <vector>

namespace hdevengine_standin {

class CallState {
public:
	explicit CallState(ProcedurePtr procedure) : def(std::move(procedure)) {}

	// Throws HDevEngineException when the procedure does not declare `name`
	// among the parameters of that kind and direction.
	void require(const std::vector<std::string>& declared, const char* name,
		     const char* kind) const;

	void execute();

	ProcedurePtr def;
	std::map<std::string, HalconCpp::HTuple> control_in;
	std::map<std::string, std::vector<HalconCpp::HObject>> iconic_in;
	std::map<std::string, HalconCpp::HTuple> control_out;
	std::map<std::string, std::vector<HalconCpp::HObject>> iconic_out;
};

} // namespace hdevengine_standin
