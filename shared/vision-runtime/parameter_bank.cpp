#include "parameter_bank.h"

#include <utility>

ParameterBank::ParameterBank(std::string name) : name_(std::move(name)) {}

ParameterBank::~ParameterBank() = default;
