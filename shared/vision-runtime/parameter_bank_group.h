// ParameterBankGroup: several banks acting as one for a procedure call,
// where a procedure's inputs or outputs are spread over several banks. The
// group forwards the exchange to its members in order; it owns none of them
// (every member must outlive the group) and holds no parameters itself.
#ifndef VISION_PARAMETER_BANK_GROUP_H
#define VISION_PARAMETER_BANK_GROUP_H

#include <initializer_list>
#include <string>
#include <vector>

#include "parameter_bank.h"

class ParameterBankGroup : public ParameterBank {
public:
	ParameterBankGroup(const std::string& name, std::initializer_list<ParameterBank*> banks);

	// Every member's set_param, in order.
	ParameterBank& set_param(HDevEngineCpp::HDevProcedureCall& call) override;
	// Every member's get_param, in order, all of them; true when one of
	// them answered true.
	bool get_param(HDevEngineCpp::HDevProcedureCall& call) override;
	// "ParameterBankGroup(name)", then each member's text.
	std::ostream& print(std::ostream& os) const override;

	const std::vector<ParameterBank*>& banks() const { return banks_; }

private:
	std::vector<ParameterBank*> banks_; // owned elsewhere
};

#endif
