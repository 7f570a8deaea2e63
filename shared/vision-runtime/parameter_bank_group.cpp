/*
 * Loops over the member banks' pointers for procedure exchanges and printing; the other inherited
 * operations work on the group's own parameter list, which the constructor leaves empty.
 */
#include "parameter_bank_group.h"

#include <ostream>

ParameterBankGroup::ParameterBankGroup(const std::string& name,
				       std::initializer_list<ParameterBank*> banks)
	: ParameterBank(name), banks_(banks)
{
}

ParameterBank& ParameterBankGroup::set_param(HDevEngineCpp::HDevProcedureCall& call)
{
	for (ParameterBank* bank : banks_)
		bank->set_param(call);
	return *this;
}

bool ParameterBankGroup::get_param(HDevEngineCpp::HDevProcedureCall& call)
{
	bool any = false;
	// The call stands left of ||, so a true any cannot short-circuit it and leave a later member
	// unread.
	for (ParameterBank* bank : banks_)
		any = bank->get_param(call) || any;
	return any;
}

std::ostream& ParameterBankGroup::print(std::ostream& os) const
{
	os << "ParameterBankGroup(" << name() << ")" << std::endl;
	for (const ParameterBank* bank : banks_)
		bank->print(os) << std::endl;
	return os;
}
