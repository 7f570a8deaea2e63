/*
 * Splits each line of the case table at whitespace and returns the lines whose first word equals
 * the kind asked for.
 */
#include "semver_cases.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

std::vector<SemverCase> semver_cases(const std::string &kind)
{
	std::vector<SemverCase> cases;
	std::ifstream in(SEMVER_CASES_FILE);
	std::string text;
	int line = 0;

	EXPECT_TRUE(in.good()) << "cannot read " << SEMVER_CASES_FILE;
	while (std::getline(in, text)) {
		std::istringstream words(text);
		// Lines of other kinds are counted too, so the number matches the file.
		SemverCase c{++line, {}};
		std::string w;

		while (words >> w)
			c.words.push_back(w);
		if (!c.words.empty() && c.words[0] == kind)
			cases.push_back(c);
	}
	EXPECT_FALSE(cases.empty()) << "no " << kind << " cases";
	return cases;
}
