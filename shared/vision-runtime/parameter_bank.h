// A named, ordered set of typed parameters. Parameters refer to a bank only
// by its address (the bank that manages them, the bank that placed them)
// and print its name.
#ifndef VISION_PARAMETER_BANK_H
#define VISION_PARAMETER_BANK_H

#include <string>

class ParameterBank {
public:
	explicit ParameterBank(std::string name);
	virtual ~ParameterBank();

	const std::string& name() const { return name_; }

private:
	std::string name_;
};

#endif
