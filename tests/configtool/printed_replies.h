// What zoq_ws_client printed: the replies (indented JSON, one value after
// the other, each closed by a "}" of its own at the start of a line) and
// the paths of the images it saved ("saved PATH (N bytes)").
#ifndef TESTS_CONFIGTOOL_PRINTED_REPLIES_H
#define TESTS_CONFIGTOOL_PRINTED_REPLIES_H

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct Printed {
	std::vector<nlohmann::json> replies;
	std::vector<std::string> saved;
};

inline Printed read_printed(const std::string& out)
{
	Printed p;
	std::istringstream in(out);
	std::string line, text;
	while (std::getline(in, line)) {
		if (text.empty() && line.rfind("saved ", 0) == 0) {
			p.saved.push_back(line.substr(6, line.find(" (") - 6));
			continue;
		}
		if (text.empty() && line != "{")
			continue;	// what else the caller printed
		text += line + "\n";
		if (line == "}") {
			p.replies.push_back(nlohmann::json::parse(text));
			text.clear();
		}
	}
	return p;
}

#endif
