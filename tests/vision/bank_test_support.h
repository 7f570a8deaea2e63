// Helpers of the parameter-bank tests: the engine with the bank procedures
// on its path, and short makers of number parameters.
#ifndef TESTS_VISION_BANK_TEST_SUPPORT_H
#define TESTS_VISION_BANK_TEST_SUPPORT_H

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "HDevEngineCpp.h"
#include "model_description.h"
#include "parameter.h"

// The procedures of tests/fixtures/procedures/parameter_bank.procedures.xml.
class BankProcedures : public ::testing::Test {
protected:
	void SetUp() override { HDevEngineCpp::HDevEngine().SetProcedurePath(BANK_PROCEDURES); }
	void TearDown() override { HDevEngineCpp::HDevEngine().SetProcedurePath(nullptr); }

	static HDevEngineCpp::HDevProcedureCall call_of(const char* procedure)
	{
		return HDevEngineCpp::HDevProcedure(procedure).CreateCall();
	}
};

// A number parameter of bytes 1, 2, 4 or 8 per element (unsigned integers,
// double for 8), unplaced unless offset is non-zero or kept.
inline std::shared_ptr<Parametric> number(const std::string& name, unsigned bytes, unsigned offset = 0,
					  bool kept = false, unsigned count = 1)
{
	std::shared_ptr<BlockParameter> p;
	switch (bytes) {
	case 1: p = std::make_shared<Parameter<unsigned char, unsigned char>>(name, count, offset, IORole::None); break;
	case 2: p = std::make_shared<Parameter<unsigned short, unsigned short>>(name, count, offset, IORole::None); break;
	case 4: p = std::make_shared<Parameter<unsigned int, unsigned int>>(name, count, offset, IORole::None); break;
	default: p = std::make_shared<Parameter<double, double>>(name, count, offset, IORole::None); break;
	}
	if (kept)
		p->keep_offset();
	return p;
}

// The int parameter's element 0 presented.
inline int value_of(const std::shared_ptr<Parametric>& p)
{
	return std::dynamic_pointer_cast<Parameter<int, int>>(p)->get_scalar();
}

inline std::shared_ptr<Parameter<int, int>> integer(const std::string& name, int value, char* block,
						    unsigned offset)
{
	auto p = std::make_shared<Parameter<int, int>>(name, 1, offset, IORole::None);
	p->keep_offset();
	p->place(block, 0);
	p->set_scalar(value, 0, 1);
	return p;
}

#endif
