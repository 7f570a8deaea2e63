// Reader of the shared semantic-version case table (cases.txt).
#pragma once

#include <string>
#include <vector>

struct SemverCase {
	int line;
	std::vector<std::string> words;  // kind first, then its fields
};

// Lines of the given kind ("parse", "invalid", "order", "compare",
// "satisfies"); fails the calling test when the table cannot be read.
std::vector<SemverCase> semver_cases(const std::string &kind);
