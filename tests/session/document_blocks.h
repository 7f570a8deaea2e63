// The example blocks of a Markdown document meant for the camera session:
// the fenced blocks whose first line begins "# in the camera shell", each
// as one script.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace session {

inline std::vector<std::string> cameraShellBlocks(const std::string &doc)
{
	std::vector<std::string> blocks;
	std::istringstream in(doc);
	std::string line, block;
	bool inBlock = false, first = false, marked = false;

	while (std::getline(in, line)) {
		if (line.rfind("```", 0) == 0) {
			if (inBlock && marked)
				blocks.push_back(block);
			inBlock = !inBlock;
			first = true;
			block.clear();
			continue;
		}
		if (!inBlock)
			continue;
		if (first)
			marked = line.rfind("# in the camera shell", 0) == 0;
		first = false;
		block += line + "\n";
	}
	return blocks;
}

} // namespace session
