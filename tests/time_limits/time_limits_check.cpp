// Reads CTest's test list (ctest --show-only=json-v1) from standard input
// and names every test that has no TIMEOUT property of its own; exits 1 if
// there is one, or if the list cannot be read. A program the build did not
// make (a build of a few targets) stands in the list as one placeholder,
// <target>_NOT_BUILT, that fails at once when run: it is named, not counted.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

bool notBuilt(const std::string &name)
{
	const std::string suffix = "_NOT_BUILT";
	return name.size() > suffix.size() &&
	       name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

int main()
{
	nlohmann::json list;
	try {
		list = nlohmann::json::parse(std::cin);
	} catch (const nlohmann::json::exception &e) {
		std::cerr << "cannot read the test list: " << e.what() << '\n';
		return 1;
	}
	const auto tests = list.find("tests");
	if (tests == list.end() || !tests->is_array() || tests->empty()) {
		std::cerr << "the test list names no test\n";
		return 1;
	}
	size_t missing = 0, placeholders = 0;
	for (const auto &test : *tests) {
		const std::string name = test.value("name", "?");
		if (notBuilt(name)) {
			std::cout << "not built here: " << name << '\n';
			++placeholders;
			continue;
		}
		bool limited = false;
		for (const auto &prop : test.value("properties", nlohmann::json::array()))
			if (prop.value("name", "") == "TIMEOUT" && prop.value("value", 0.0) > 0)
				limited = true;
		if (!limited) {
			std::cout << "no time limit: " << name << '\n';
			++missing;
		}
	}
	const size_t checked = tests->size() - placeholders;
	std::cout << checked - missing << " of " << checked << " tests have a time limit of their own\n";
	return missing || !checked ? 1 : 0;
}
