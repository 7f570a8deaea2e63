#include "line_limit.h"

#include <algorithm>
#include <utility>
#include <vector>

LineLimit::LineLimit(unsigned burst, clock::duration period) : burst_(burst), period_(period) {}

bool LineLimit::take(const std::string& kind, clock::time_point now)
{
	if (!started_ || now - start_ >= period_) {
		started_ = true;
		start_ = now;
		written_ = 0;
	}
	if (written_ < burst_) {
		++written_;
		return true;
	}
	++withheld_;
	auto it = kinds_.find(kind);
	if (it != kinds_.end())
		++it->second;
	else if (kinds_.size() < max_kinds)
		kinds_.emplace(kind, 1);
	else
		++other_;
	return false;
}

std::string LineLimit::read_out()
{
	if (withheld_ == 0)
		return "";
	std::vector<std::pair<std::string, std::uint64_t>> kinds(kinds_.begin(), kinds_.end());
	std::stable_sort(kinds.begin(), kinds.end(),
			 [](const auto& a, const auto& b) { return a.second > b.second; });
	std::string text = std::to_string(withheld_) + " (";
	const char* separator = "";
	for (const auto& [kind, count] : kinds) {
		text += separator + std::to_string(count) + " \"" + kind + "\"";
		separator = ", ";
	}
	if (other_ > 0)
		text += separator + std::to_string(other_) + " of other kinds";
	text += ")";
	withheld_ = 0;
	other_ = 0;
	kinds_.clear();
	return text;
}
