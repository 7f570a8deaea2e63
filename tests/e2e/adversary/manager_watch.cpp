/*
 * Observes a process and the TCP connections of a port from outside, through /proc and the
 * process's output files. For the process it reads memory figures and counts the output lines
 * added since a mark, so mark() comes before the activity and linesSince() after it. For the port
 * it reads the kernel's connection tables, pairs each server entry with its peer's, and lists,
 * counts or describes the result. No reading is cached, so two calls in a row may differ.
 */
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

// The colon in the key keeps a field from matching a longer name. From "VmRSS:   1234 kB" strtol
// skips the blanks and stops after 1234. The result is -1 when the file cannot be read or lacks
// the field, as after the process is gone.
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
	// Writing 5 here makes Linux set the peak resident size back to the current one, so a later
	// peakKb() covers only what follows.
	std::ofstream clear("/proc/" + std::to_string(pid_) + "/clear_refs");
	clear << "5";
	// Without the flush the write would wait for the destructor, and the result would not show its
	// failure.
	clear.flush();
	return bool(clear);
}

ManagerWatch::Mark ManagerWatch::mark() const
{
	Mark m;
	for (const std::string &file : files_) {
		struct stat st {};
		// A file that does not exist yet counts as empty, so everything later written to it is
		// new. Sizes stand in the order of files_, which linesSince() relies on.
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
			// getline reaches the end of the file only on a last line without its newline.
			if (in.eof())
				break; // not ended yet: a line still being written
			// Skips lines that begin like "<6>[": one digit between the angle brackets, then a
			// square one. The size check keeps line[3] within the line.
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

// With keep 1000, a file of 5000 bytes becomes its first 500, a note that 4000 were left out, and
// its last 500. Marks taken earlier no longer fit a file cut this way.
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

const char *stateName(unsigned long state)
{
	// Indexed by the kernel's state number, which starts at 1, so the order must stay.
	static const char *const names[] = { "?", "ESTABLISHED", "SYN_SENT", "SYN_RECV", "FIN_WAIT1", "FIN_WAIT2",
					     "TIME_WAIT", "CLOSE", "CLOSE_WAIT", "LAST_ACK", "LISTEN", "CLOSING" };
	return state < sizeof names / sizeof *names ? names[state] : "?";
}

// An entry of /proc/net/tcp or tcp6: "sl local rem st tx:rx tr:when
// retrnsmt uid timeout inode ...", addresses as hex "ADDR:PORT", the
// state in hex.
struct Entry {
	std::string local, remote;
	unsigned long state, sendQueue, receiveQueue, inode;
};

// "0100007F:1F90" gives 0x1F90 = 8080; 0 when there is no colon.
unsigned long portOf(const std::string &address)
{
	const std::size_t colon = address.rfind(':');
	return colon == std::string::npos ? 0 : std::strtoul(address.c_str() + colon + 1, nullptr, 16);
}

std::vector<Entry> readTable(const char *table)
{
	std::ifstream in(table);
	std::string line;
	std::getline(in, line); // the heading
	std::vector<Entry> entries;
	while (std::getline(in, line)) {
		std::istringstream fields(line);
		std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
		fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
		// The field is "tx:rx" in hex: strtoul stops at the colon for the first number and starts
		// behind it for the second.
		const std::size_t rx = queues.find(':');
		entries.push_back({ local, remote, std::strtoul(state.c_str(), nullptr, 16),
				    std::strtoul(queues.c_str(), nullptr, 16),
				    rx == std::string::npos ? 0 : std::strtoul(queues.c_str() + rx + 1, nullptr, 16),
				    std::strtoul(inode.c_str(), nullptr, 10) });
	}
	return entries;
}

// The server's connections among the entries, each with its peer's end
// where the peer is in this namespace too.
std::vector<ServerConnection> serverSide(const std::vector<Entry> &entries, unsigned short port)
{
	constexpr unsigned long timeWait = 0x06, closed = 0x07, listening = 0x0A;
	std::vector<ServerConnection> found;
	for (const Entry &e : entries) {
		if (portOf(e.local) != port || e.state == timeWait || e.state == closed || e.state == listening)
			continue;
		std::string peer = "gone";
		// The peer's entry has the same two addresses swapped. Inode 0 means that no process has
		// that socket open any more.
		for (const Entry &other : entries)
			if (other.local == e.remote && other.remote == e.local)
				peer = std::string(stateName(other.state)) + (other.inode ? ", held" : ", held by no process");
		found.push_back({ stateName(e.state), e.remote, e.sendQueue, e.receiveQueue, e.inode, peer });
	}
	return found;
}

} // namespace

std::vector<ServerConnection> serverConnectionList(unsigned short port)
{
	// Connections of an IPv6 socket stand in tcp6, even those from IPv4 clients, so both tables
	// are read.
	std::vector<ServerConnection> all = serverSide(readTable("/proc/net/tcp"), port);
	for (ServerConnection &c : serverSide(readTable("/proc/net/tcp6"), port))
		all.push_back(std::move(c));
	return all;
}

// Other states with inode 0, such as FIN_WAIT2 or LAST_ACK, are closings that the kernel finishes
// alone, and do not count.
bool ServerConnection::held() const
{
	// in the listen backlog: ESTABLISHED, SYN_RECV or (its peer gone
	// before the accept) CLOSE_WAIT, no process's yet
	return inode != 0 || state == "ESTABLISHED" || state == "SYN_RECV" || state == "CLOSE_WAIT";
}

std::vector<ServerConnection> heldConnections(unsigned short port)
{
	std::vector<ServerConnection> held = serverConnectionList(port);
	held.erase(std::remove_if(held.begin(), held.end(), [](const ServerConnection &c) { return !c.held(); }),
		   held.end());
	return held;
}

std::size_t serverConnections(unsigned short port)
{
	return heldConnections(port).size();
}

// before is put ahead of every entry and nothing follows one, so it has to bring any line break or
// indent. No connections give an empty text.
std::string describe(const std::vector<ServerConnection> &connections, const char *before)
{
	std::ostringstream text;
	for (const ServerConnection &c : connections)
		text << before << c.state << " from " << c.remote << ", " << c.sendQueue << " bytes to send, "
		     << c.receiveQueue << " unread, " << (c.inode ? "held by the server" : "held by no process")
		     << "; the peer's end: " << c.peer;
	return text.str();
}

} // namespace adversary
