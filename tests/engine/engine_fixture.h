// Shared fixture of the engine tests: an empty procedure path at the start
// of every test, and procedure libraries written to a temporary directory.
#pragma once

#include "HDevEngineCpp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A procedure for a library: name, interface and Tcl body.
struct Proc {
	std::string name;
	std::vector<std::string> iconic_in, iconic_out, control_in, control_out;
	std::string body;
};

class EngineTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// Writes a library file of these procedures; answers its path.
	std::string library(const std::string& file, const std::vector<Proc>& procs);
	// Writes a file with exactly this text.
	std::string raw_file(const std::string& file, const std::string& text);
	// Loads the library and answers a call of one of its procedures.
	HDevEngineCpp::HDevProcedureCall call_of(const Proc& proc);

	HDevEngineCpp::HDevEngine engine;
	std::string dir;
};

std::vector<std::string> texts(const HalconCpp::HTuple& t);
struct Square {
	long row, col, side;
};
// Byte image of w x h pixels of `background` with squares of `value`.
HalconCpp::HImage image_with_squares(long w, long h, unsigned char background,
				     const std::vector<Square>& squares, unsigned char value);
