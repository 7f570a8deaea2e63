// The session's status lines, "camera: status: 4.8 images/s, Status 0,
// MeanGrey 55, Count 1, image buffers in use 1", as its log shows them.
#pragma once

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace session {

// A status line with images flowing and a result.
struct StatusLine {
	double rate;
	unsigned status, meanGrey, count, held;
};

// The lines with a result in log.
inline std::vector<StatusLine> statusLines(const std::string &log)
{
	std::vector<StatusLine> lines;
	std::regex re("camera: status: ([0-9.]+) images/s, Status ([0-9]+), MeanGrey ([0-9]+), "
		      "Count ([0-9]+), image buffers in use ([0-9]+)");
	for (std::sregex_iterator m(log.begin(), log.end(), re), end; m != end; ++m)
		lines.push_back({ std::stod((*m)[1]), unsigned(std::stoul((*m)[2])),
				  unsigned(std::stoul((*m)[3])), unsigned(std::stoul((*m)[4])),
				  unsigned(std::stoul((*m)[5])) });
	return lines;
}

// Any status line, its rate and what it shows ("Status 0, MeanGrey 61,
// Count 4" or what it says instead).
struct Status {
	std::string rate, values;
};

// The status lines after the first from bytes of log.
inline std::vector<Status> statusLinesFrom(const std::string &log, size_t from)
{
	std::vector<Status> lines;
	std::regex re("camera: status: ([0-9.-]+) images/s, (.*), image buffers in use [0-9]+");
	std::string tail = log.substr(std::min(from, log.size()));
	for (std::sregex_iterator m(tail.begin(), tail.end(), re), end; m != end; ++m)
		lines.push_back({ (*m)[1], (*m)[2] });
	return lines;
}

// Whether a status line after the first from bytes of log shows a result.
inline bool resultShownSince(const std::string &log, size_t from)
{
	for (auto &l : statusLinesFrom(log, from))
		if (l.values.rfind("Status ", 0) == 0)
			return true;
	return false;
}

} // namespace session
