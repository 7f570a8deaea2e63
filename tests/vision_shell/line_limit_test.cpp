/*
 * Checks a budget for log lines and the function that derives a line's kind from its text. The
 * budget tests hand made-up time points to take, so periods begin and end without any waiting.
 * Lines that take refuses are counted by kind until read_out reports the counts and sets them back
 * to zero, so each expected text depends on the calls before it.
 */
#include "line_limit.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const LineLimit::clock::time_point t0{};

} // namespace

TEST(LineLimit, WritesABurstPerPeriodAndCountsTheRestByKind)
{
	LineLimit limit(2, 10s);
	EXPECT_TRUE(limit.take("a", t0));
	EXPECT_TRUE(limit.take("b", t0 + 1s));
	EXPECT_FALSE(limit.take("a", t0 + 2s));
	EXPECT_FALSE(limit.take("b", t0 + 3s));
	EXPECT_FALSE(limit.take("b", t0 + 9s));
	EXPECT_EQ(limit.withheld(), 3u);
	EXPECT_EQ(limit.period_end(), t0 + 10s);
	// A new period starts with the first line after the last one ended.
	EXPECT_TRUE(limit.take("a", t0 + 25s));
	EXPECT_TRUE(limit.take("a", t0 + 26s));
	EXPECT_FALSE(limit.take("c", t0 + 34s));
	// The period began with the line at 25 s, not at a multiple of 10 s, so 34 s still lies within
	// it.
	EXPECT_EQ(limit.period_end(), t0 + 35s);

	// Counts run on across periods until they are read: b was refused at 3 s and 9 s, a at 2 s, c
	// at 34 s.
	EXPECT_EQ(limit.read_out(), "4 (b: 2, a: 1, c: 1)");
	EXPECT_EQ(limit.withheld(), 0u);
	EXPECT_EQ(limit.read_out(), "");
}

TEST(LineLimit, CountsKindsBeyondTheLastKeptTogether)
{
	// A burst of 0 withholds every line, so each take below adds to the counts.
	LineLimit limit(0, 10s);
	for (std::size_t i = 0; i < LineLimit::max_kinds + 3; i++)
		EXPECT_FALSE(limit.take("kind " + std::to_string(i), t0));
	EXPECT_FALSE(limit.take("kind 0", t0));
	const std::string summary = limit.read_out();
	// The loop's max_kinds + 3 lines and the repeated "kind 0" make 12, which holds only while
	// max_kinds is 8.
	EXPECT_EQ(summary.rfind("12 (kind 0: 2, kind 1: 1", 0), 0u) << summary;
	EXPECT_NE(summary.find(", other kinds: 3)"), std::string::npos) << summary;
}

// Each speaker gets its share of the burst, first come, and a new period
// gives everyone a new share.
TEST(LineLimit, NoSpeakerTakesMoreThanItsShare)
{
	LineLimit limit(5, 2, 10s);
	for (int i = 0; i < 100; i++)
		EXPECT_EQ(limit.take("flood", "A", t0 + 1ms * i), i < 2) << i;
	EXPECT_TRUE(limit.take("first", "B", t0 + 1s));
	EXPECT_TRUE(limit.take("anonymous", t0 + 1s));
	// A's two lines, B's two and the one without a speaker use up the burst of 5.
	EXPECT_TRUE(limit.take("second", "B", t0 + 1s));
	// The burst is spent: a fresh speaker waits for the next period.
	EXPECT_FALSE(limit.take("late", "C", t0 + 2s));
	EXPECT_EQ(limit.read_out(), "99 (flood: 98, late: 1)");
	// The end of a period belongs to the next one: a line at exactly 10 s is granted again.
	EXPECT_TRUE(limit.take("flood", "A", t0 + 10s));
	EXPECT_TRUE(limit.take("flood", "A", t0 + 10s));
	EXPECT_FALSE(limit.take("flood", "A", t0 + 10s));
	EXPECT_TRUE(limit.take("late", "C", t0 + 10s));
}

TEST(LineKind, IsTheWordsTheTextStartsWith)
{
	struct Case {
		const char* text;
		const char* kind;
	};
	// A leading time stamp is skipped, and digits, quotes, brackets or non-ASCII bytes end the
	// kind. The literal with "\xbc" is split because the hex escape would otherwise take in the
	// "be" after it.
	const Case cases[] = {
		{"parse error on input", "parse error on input"},
		{"parse error on input \"{nnnn\" (1000001 bytes)", "parse error on input"},
		{"[2026-12-17 11:07:20 (#17)] command 17 failed", "command"},
		{"2026-12-17T11:07:20.123Z unknown parameter 'x'", "unknown parameter"},
		{"Connection refused: 12 handshakes in progress", "Connection refused"},
		{"command {\"meta\":1} failed", "command"},
		{"message from 127.0.0.1:5000 refused, too long: \"x\"", "message from"},
		{"WebSocket Connection 127.0.0.1:54321 v13 \"\" / 101", "WebSocket Connection"},
		{"Sending data failed.", "Sending data failed"},
		{"ends in a tab\tand more", "ends in a tab"},
		{"Fehler \xc3\xbc" "ber alles", "Fehler"},
		{"12345 67", "unnamed"},
		{"", "unnamed"},
		{"\"quoted\" first", "quoted"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(line_kind(c.text), c.kind) << c.text;
	const std::string long_words(1000, 'w');
	EXPECT_EQ(line_kind(long_words), long_words.substr(0, LineLimit::kind_bytes));
}
