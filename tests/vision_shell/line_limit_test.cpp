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
	EXPECT_EQ(limit.period_end(), t0 + 35s);

	EXPECT_EQ(limit.read_out(), "4 (2 \"b\", 1 \"a\", 1 \"c\")");
	EXPECT_EQ(limit.withheld(), 0u);
	EXPECT_EQ(limit.read_out(), "");
}

TEST(LineLimit, CountsKindsBeyondTheLastKeptTogether)
{
	LineLimit limit(0, 10s);
	for (std::size_t i = 0; i < LineLimit::max_kinds + 3; i++)
		EXPECT_FALSE(limit.take("kind " + std::to_string(i), t0));
	EXPECT_FALSE(limit.take("kind 0", t0));
	const std::string summary = limit.read_out();
	EXPECT_EQ(summary.rfind("12 (2 \"kind 0\", 1 \"kind 1\"", 0), 0u) << summary;
	EXPECT_NE(summary.find(", 3 of other kinds)"), std::string::npos) << summary;
}
