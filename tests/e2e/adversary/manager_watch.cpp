#include "manager_watch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace adversary {

ManagerWatch::ManagerWatch(pid_t pid, std::vector<std::string> outputFiles)
	: pid_(pid), files_(std::move(outputFiles))
{
}

long ManagerWatch::statusKb(const char *field) const
{
	std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
	std::string line;
	const std::string key = std::string(field) + ":";
	while (std::getline(status, line))
		if (line.compare(0, key.size(), key) == 0)
			return std::strtol(line.c_str() + key.size(), nullptr, 10);
	return -1;
}

long ManagerWatch::rssKb() const
{
	return statusKb("VmRSS");
}

long ManagerWatch::peakKb() const
{
	return statusKb("VmHWM");
}

bool ManagerWatch::resetPeak() const
{
	std::ofstream clear("/proc/" + std::to_string(pid_) + "/clear_refs");
	clear << "5";
	clear.flush();
	return bool(clear);
}

ManagerWatch::Mark ManagerWatch::mark() const
{
	Mark m;
	for (const std::string &file : files_) {
		struct stat st {};
		m.sizes.push_back(stat(file.c_str(), &st) == 0 ? st.st_size : 0);
	}
	return m;
}

ManagerWatch::Lines ManagerWatch::linesSince(const Mark &from, bool withoutModuleLog) const
{
	Lines lines;
	for (std::size_t i = 0; i < files_.size(); ++i) {
		std::ifstream in(files_[i], std::ios::binary);
		in.seekg(i < from.sizes.size() ? from.sizes[i] : 0);
		std::string line;
		// (getline on a file of megabytes-long lines: one line at a time)
		while (std::getline(in, line)) {
			if (in.eof())
				break; // not ended yet: a line still being written
			if (withoutModuleLog && line.size() > 3 && line[0] == '<' && std::isdigit((unsigned char)line[1]) &&
			    line[2] == '>' && line[3] == '[')
				continue;
			lines.count++;
			if (line.size() > lines.longest) {
				lines.longest = line.size();
				lines.longestStart = line.substr(0, 120);
			}
		}
	}
	return lines;
}

void ManagerWatch::trimOutput(std::size_t keep) const
{
	for (const std::string &file : files_) {
		std::string text;
		{
			std::ifstream in(file, std::ios::binary);
			std::ostringstream all;
			all << in.rdbuf();
			text = all.str();
		}
		if (text.size() <= keep)
			continue;
		const std::string cut = "\n[... " + std::to_string(text.size() - keep) + " bytes left out ...]\n";
		std::ofstream(file, std::ios::binary | std::ios::trunc)
			<< text.substr(0, keep / 2) << cut << text.substr(text.size() - keep / 2);
	}
}

namespace {

// Lines of /proc/net/tcp or tcp6: "sl local rem st ...", addresses as
// hex "ADDR:PORT", the state in hex.
std::size_t countIn(const char *table, unsigned short port)
{
	std::ifstream in(table);
	std::string line;
	std::getline(in, line); // the heading
	std::size_t count = 0;
	while (std::getline(in, line)) {
		std::istringstream fields(line);
		std::string sl, local, remote, state;
		fields >> sl >> local >> remote >> state;
		const std::size_t colon = local.rfind(':');
		if (colon == std::string::npos || std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port)
			continue;
		const unsigned long st = std::strtoul(state.c_str(), nullptr, 16);
		constexpr unsigned long timeWait = 0x06, closed = 0x07, listening = 0x0A;
		if (st != timeWait && st != closed && st != listening)
			count++;
	}
	return count;
}

} // namespace

std::size_t serverConnections(unsigned short port)
{
	return countIn("/proc/net/tcp", port) + countIn("/proc/net/tcp6", port);
}

} // namespace adversary
