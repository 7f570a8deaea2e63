// What attackers saw of the server, told by name and counted, for a row to
// check that its attack happened as named (its premise) and what came of
// it. Attackers on several threads add to it at once.
#pragma once

#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace adversary {

class Evidence {
public:
	void add(const std::string &what, long n = 1)
	{
		const std::lock_guard<std::mutex> lock(mutex_);
		counts_[what] += n;
	}
	long count(const std::string &what) const
	{
		const std::lock_guard<std::mutex> lock(mutex_);
		const auto found = counts_.find(what);
		return found == counts_.end() ? 0 : found->second;
	}
	// "name: n; ..." for the row's line
	std::string summary() const
	{
		const std::lock_guard<std::mutex> lock(mutex_);
		std::ostringstream out;
		for (const auto &[what, n] : counts_)
			out << (out.tellp() > 0 ? "; " : "") << what << ": " << n;
		return out.str();
	}

private:
	mutable std::mutex mutex_;
	std::map<std::string, long> counts_;
};

} // namespace adversary
