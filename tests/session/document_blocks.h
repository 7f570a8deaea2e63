// The example blocks of a Markdown document meant for the camera session:
// the fenced blocks whose first line begins "# in the camera shell", each
// as one script. A block for a session whose runtime starts offline begins
// "# in the camera shell of an offline session" instead; it needs that
// session, so it is kept apart from the others.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace session {

enum class Runtime { online, offline };

inline std::vector<std::string> cameraShellBlocks(const std::string &doc,
						  Runtime runtime = Runtime::online)
{
	const std::string marker = "# in the camera shell",
			  offlineMarker = "# in the camera shell of an offline session";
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
			marked = line.rfind(marker, 0) == 0 &&
				 (line.rfind(offlineMarker, 0) == 0) == (runtime == Runtime::offline);
		first = false;
		block += line + "\n";
	}
	return blocks;
}

} // namespace session
