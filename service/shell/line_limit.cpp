/*
 * Decides for each line whether it may be written, against two limits within one period: the total
 * written and the speaker's own part of it. Refused lines are tallied under a shortened kind until
 * read_out() turns the tallies into one text and clears them. The tallies do not belong to the
 * period: a new one resets the written counts but keeps what was withheld.
 */
#include "line_limit.h"

#include <algorithm>
#include <utility>
#include <vector>

LineLimit::LineLimit(unsigned burst, clock::duration period) : LineLimit(burst, burst, period) {}

LineLimit::LineLimit(unsigned burst, unsigned share, clock::duration period)
	: burst_(burst), share_(share), period_(period)
{
}

namespace {

// The first bytes of a kind, cut at a character boundary.
std::string key_of(const std::string& kind)
{
	if (kind.size() <= LineLimit::kind_bytes)
		return kind;
	std::size_t cut = LineLimit::kind_bytes;
	// Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut backs off until the first
	// byte left out starts one: with a two-byte character at 47 and 48, it moves from 48 to 47.
	while (cut > 0 && (static_cast<unsigned char>(kind[cut]) & 0xc0) == 0x80)
		cut--;
	return kind.substr(0, cut);
}

bool is_letter(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

// A letter after no letter or digit: the T and Z of "2026-12-17T11:07:20Z"
// start no word.
bool starts_word(std::string_view text, std::size_t at)
{
	if (!is_letter(text[at]))
		return false;
	return at == 0 || !(is_letter(text[at - 1]) || is_digit(text[at - 1]));
}

// Whether a kind's words go on past this character.
bool continues_kind(char c)
{
	const auto byte = static_cast<unsigned char>(c);
	if (byte < 0x20 || byte >= 0x7f)
		return false;
	if (is_digit(c))
		return false;
	static constexpr std::string_view stops = "\"'`:[](){}<>";
	return stops.find(c) == std::string_view::npos;
}

bool is_trailing(char c)
{
	static constexpr std::string_view trailing = " \t,;.-=/|!?#&*+~@$%^\\";
	return trailing.find(c) != std::string_view::npos;
}

} // namespace

bool LineLimit::take(const std::string& kind, clock::time_point now)
{
	return take(kind, std::string(), now);
}

bool LineLimit::take(const std::string& kind, const std::string& speaker, clock::time_point now)
{
	if (!started_ || now - start_ >= period_) {
		started_ = true;
		start_ = now;
		written_ = 0;
		spoken_.clear();
	}
	// A speaker's first line is granted below without a look at share_, so a share of 0 has to be
	// ruled out here.
	if (written_ < burst_ && share_ > 0) {
		auto it = spoken_.find(speaker);
		if (it == spoken_.end()) {
			spoken_.emplace(speaker, 1);
			++written_;
			return true;
		}
		if (it->second < share_) {
			++it->second;
			++written_;
			return true;
		}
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
	// Being stable, the sort leaves kinds with equal counts in the map's alphabetical order.
	std::stable_sort(kinds.begin(), kinds.end(),
			 [](const auto& a, const auto& b) { return a.second > b.second; });
	std::string text = std::to_string(withheld_) + " (";
	const char* separator = "";
	for (const auto& [kind, count] : kinds) {
		text += separator + kind + ": " + std::to_string(count);
		separator = ", ";
	}
	if (other_ > 0)
		text += separator + std::string("other kinds: ") + std::to_string(other_);
	text += ")";
	withheld_ = 0;
	other_ = 0;
	kinds_.clear();
	return text;
}

std::string line_kind(std::string_view text)
{
	std::size_t from = 0;
	while (from < text.size() && !starts_word(text, from))
		from++;
	std::size_t to = from;
	while (to < text.size() && to - from < LineLimit::kind_bytes && continues_kind(text[to]))
		to++;
	// Blanks and punctuation may stand between words, so the loop above lets them pass and only
	// those at the end go: "timeout - 12" stops at the 1 and becomes "timeout".
	while (to > from && is_trailing(text[to - 1]))
		to--;
	if (to == from)
		return "unnamed";
	return std::string(text.substr(from, to - from));
}
