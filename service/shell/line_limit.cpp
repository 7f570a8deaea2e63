#include "line_limit.h"

#include <algorithm>
#include <utility>
#include <vector>

LineLimit::LineLimit(unsigned burst, clock::duration period) : burst_(burst), period_(period) {}

namespace {

// The first bytes of a kind, cut at a character boundary.
std::string key_of(const std::string& kind)
{
	if (kind.size() <= LineLimit::kind_bytes)
		return kind;
	std::size_t cut = LineLimit::kind_bytes;
	while (cut > 0 && (static_cast<unsigned char>(kind[cut]) & 0xc0) == 0x80)
		cut--;
	return kind.substr(0, cut);
}

} // namespace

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
	const std::string key = key_of(kind);
	auto it = kinds_.find(key);
	if (it != kinds_.end())
		++it->second;
	else if (kinds_.size() < max_kinds)
		kinds_.emplace(key, 1);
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
