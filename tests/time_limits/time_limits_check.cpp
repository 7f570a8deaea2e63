// Reads CTest's test list (ctest --show-only=json-v1) from standard input
// and names every test that has no TIMEOUT property of its own; exits 1 if
// there is one, or if the list cannot be read.
#include <iostream>
#include <nlohmann/json.hpp>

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
	int missing = 0;
	for (const auto &test : *tests) {
		bool limited = false;
		for (const auto &prop : test.value("properties", nlohmann::json::array()))
			if (prop.value("name", "") == "TIMEOUT" && prop.value("value", 0.0) > 0)
				limited = true;
		if (!limited) {
			std::cout << "no time limit: " << test.value("name", "?") << '\n';
			++missing;
		}
	}
	std::cout << tests->size() - missing << " of " << tests->size()
		  << " tests have a time limit of their own\n";
	return missing ? 1 : 0;
}
