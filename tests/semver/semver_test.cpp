/*
 * Checks the semver C library on parsed records. Table-driven tests fetch the lines of one kind
 * through semver_cases, parse their version texts and compare the outcome with the expected words
 * on the same line; the other tests spell out limits and odd inputs in place. Parsed records hold
 * strings that semver_free releases, which the Version wrapper does when it goes out of scope.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "semver.h"
#include "semver_cases.h"

namespace {

// A parsed record that releases its strings.
struct Version {
	// Must stay declared before rc: members are initialised in declaration order, and the parse
	// that yields rc fills v, which a later {} would wipe.
	semver_t v{};
	int rc;
	explicit Version(const std::string &text) : rc(semver_parse(text.c_str(), &v)) {}
	~Version() { semver_free(&v); }
};

std::string field(const char *s)
{
	// A null string becomes "~", the mark the table can hold for an absent part, since words split
	// at whitespace are never empty.
	return s ? s : "~";
}

std::string render(const semver_t &v, const char *prefix = "")
{
	char buf[600];
	// semver_render appends to what the buffer holds, so it needs a terminated string first, even
	// an empty one.
	std::strcpy(buf, prefix);
	semver_render(&v, buf);
	return buf;
}

// Runs check on every case of a kind with the versions in words xi and yi.
template <typename Check>
void for_each_case(const char *kind, size_t xi, size_t yi, Check check)
{
	for (const auto &c : semver_cases(kind)) {
		SCOPED_TRACE("cases.txt line " + std::to_string(c.line));
		Version x(c.words.at(xi)), y(c.words.at(yi));
		// A failed ASSERT returns from this helper, so the remaining cases of the kind are not
		// run.
		ASSERT_EQ(x.rc, 0);
		ASSERT_EQ(y.rc, 0);
		check(c, x.v, y.v);
	}
}

} // namespace

TEST(SemverParse, ValidTextsGiveTheirFields)
{
	for (const auto &c : semver_cases("parse")) {
		SCOPED_TRACE("cases.txt line " + std::to_string(c.line));
		// The kind, the text, three numbers, the prerelease and the metadata.
		ASSERT_EQ(c.words.size(), 7u);
		Version ver(c.words[1]);
		ASSERT_EQ(ver.rc, 0);
		EXPECT_EQ(ver.v.major, std::stoi(c.words[2]));
		EXPECT_EQ(ver.v.minor, std::stoi(c.words[3]));
		EXPECT_EQ(ver.v.patch, std::stoi(c.words[4]));
		EXPECT_EQ(field(ver.v.prerelease), c.words[5]);
		EXPECT_EQ(field(ver.v.metadata), c.words[6]);
	}
}

TEST(SemverParse, InvalidTextsFail)
{
	for (const auto &c : semver_cases("invalid")) {
		SCOPED_TRACE("cases.txt line " + std::to_string(c.line));
		Version ver(c.words.at(1));
		EXPECT_EQ(ver.rc, -1);
	}
	// Texts with blanks cannot come from the table, whose words are split at whitespace.
	for (const std::string text : { "1.2.3 ", " 1.2.3", "1.2.3-r\xc3\xa9", "1.2.\t3" }) {
		Version ver(text);
		EXPECT_EQ(ver.rc, -1) << text;
	}
	semver_t v{};
	EXPECT_EQ(semver_parse(nullptr, &v), -1);
}

TEST(SemverParse, LengthLimitIs255Characters)
{
	// "1.2.3-" has 6 characters, so 249 more make exactly 255; the one added below gives 256,
	// which is refused and leaves the prerelease null.
	std::string text = "1.2.3-" + std::string(249, 'a');
	ASSERT_EQ(text.size(), 255u);
	EXPECT_EQ(semver_is_valid(text.c_str()), 1);
	Version ok(text);
	EXPECT_EQ(ok.rc, 0);
	EXPECT_EQ(field(ok.v.prerelease), std::string(249, 'a'));

	text += "a";
	EXPECT_EQ(semver_is_valid(text.c_str()), 0);
	Version refused(text);
	EXPECT_EQ(refused.rc, -1);
	EXPECT_EQ(refused.v.prerelease, nullptr);
}

TEST(SemverParse, MissingNumbersKeepTheCallersValues)
{
	semver_t v{};
	v.minor = 5;
	v.patch = 6;
	ASSERT_EQ(semver_parse("1", &v), 0);
	EXPECT_EQ(v.major, 1);
	EXPECT_EQ(v.minor, 5);
	EXPECT_EQ(v.patch, 6);
	// The same record is parsed into again: minor is now given and replaced, while patch still
	// holds the caller's 6.
	ASSERT_EQ(semver_parse("3.4", &v), 0);
	EXPECT_EQ(v.major, 3);
	EXPECT_EQ(v.minor, 4);
	EXPECT_EQ(v.patch, 6);
	semver_free(&v);
	// Null text succeeds here and changes nothing, whereas semver_parse answers it with -1.
	EXPECT_EQ(semver_parse_version(nullptr, &v), 0);
	EXPECT_EQ(v.major, 3);
}

TEST(SemverParse, SplitStringsStayWhenNumbersFailAndFreeReleasesThem)
{
	semver_t v{};
	// The x fails the numbers, yet both strings are already stored, so a caller has to free the
	// record even after -1.
	EXPECT_EQ(semver_parse("1.x.3-rc.1+build-7", &v), -1);
	EXPECT_STREQ(v.prerelease, "rc.1");
	EXPECT_STREQ(v.metadata, "build-7");
	semver_free(&v);
	EXPECT_EQ(v.prerelease, nullptr);
	EXPECT_EQ(v.metadata, nullptr);
	semver_free(&v);  // a second release is harmless
}

TEST(SemverParse, EmptyPrereleaseAndMetadataAreEmptyStrings)
{
	Version ver("1.2.3-+");
	ASSERT_EQ(ver.rc, 0);
	EXPECT_STREQ(ver.v.prerelease, "");
	EXPECT_STREQ(ver.v.metadata, "");
}

TEST(SemverCompare, OrderedVersionsComparePairwise)
{
	for (const auto &c : semver_cases("order")) {
		for (size_t i = 1; i < c.words.size(); i++) {
			for (size_t j = 1; j < c.words.size(); j++) {
				SCOPED_TRACE("cases.txt line " + std::to_string(c.line) + ": " +
					     c.words[i] + " vs " + c.words[j]);
				Version x(c.words[i]), y(c.words[j]);
				ASSERT_EQ(x.rc, 0);
				ASSERT_EQ(y.rc, 0);
				// A line lists versions in rising precedence, so position alone gives the answer:
				// word 1 against word 3 expects -1, the reverse 1, and a word against itself 0.
				int want = i < j ? -1 : i > j ? 1 : 0;
				EXPECT_EQ(semver_compare(x.v, y.v), want);
				EXPECT_EQ(semver_gt(x.v, y.v), want == 1);
				EXPECT_EQ(semver_lt(x.v, y.v), want == -1);
				EXPECT_EQ(semver_eq(x.v, y.v), want == 0);
				EXPECT_EQ(semver_neq(x.v, y.v), want != 0);
				EXPECT_EQ(semver_gte(x.v, y.v), want >= 0);
				EXPECT_EQ(semver_lte(x.v, y.v), want <= 0);
			}
		}
	}
}

TEST(SemverCompare, TableOfComparisons)
{
	for_each_case("compare", 1, 2, [](const SemverCase &c, const semver_t &x, const semver_t &y) {
		EXPECT_EQ(semver_compare(x, y), std::stoi(c.words.at(3)));
		// Swapping the operands must flip the sign.
		EXPECT_EQ(semver_compare(y, x), -std::stoi(c.words.at(3)));
	});
}

TEST(SemverCompare, PartsCompareSeparately)
{
	Version a("1.2.3-beta"), b("1.2.4-alpha");
	// Patch 3 against 4 gives -1 and beta against alpha gives 1; the full comparison follows the
	// numbers before the prerelease.
	EXPECT_EQ(semver_compare_version(a.v, b.v), -1);
	EXPECT_EQ(semver_compare_prerelease(a.v, b.v), 1);
	EXPECT_EQ(semver_compare(a.v, b.v), -1);

	// Numeric identifiers by signed value, and before non-numeric ones.
	Version neg("1.0.0--1"), one("1.0.0-1"), empty("1.0.0-.a"), zero("1.0.0-0.b");
	EXPECT_EQ(semver_compare_prerelease(neg.v, one.v), -1);
	EXPECT_EQ(semver_compare_prerelease(empty.v, zero.v), -1);
}

TEST(SemverSatisfies, TableOfOperators)
{
	// A line reads version, operator, version, expected result, hence words 1 and 3 for the
	// versions.
	for_each_case("satisfies", 1, 3, [](const SemverCase &c, const semver_t &x, const semver_t &y) {
		EXPECT_EQ(semver_satisfies(x, y, c.words.at(2).c_str()), std::stoi(c.words.at(4)));
	});
}

TEST(SemverSatisfies, EmptyOrMissingOperatorGivesZero)
{
	Version x("1.0.0");
	EXPECT_EQ(semver_satisfies(x.v, x.v, ""), 0);
	EXPECT_EQ(semver_satisfies(x.v, x.v, nullptr), 0);
	EXPECT_EQ(semver_satisfies_caret(x.v, x.v), 1);
	EXPECT_EQ(semver_satisfies_patch(x.v, x.v), 1);
}

TEST(SemverRender, AppendsTheVersionText)
{
	Version rc("1.0.5-rc.1"), plain("0.710.0"), full("1.2.3-alpha.1+build-5");
	EXPECT_EQ(render(rc.v), "1.0.5-rc.1");
	EXPECT_EQ(render(plain.v), "0.710.0");
	EXPECT_EQ(render(full.v, "v="), "v=1.2.3-alpha.1+build-5");

	// Long strings are rendered whole, so the text parses back to the same.
	std::string text = "1.2.3-" + std::string(120, 'p') + "+" + std::string(120, 'm');
	// 6 + 120 + 1 + 120 = 247 characters, still within the limit of 255.
	Version long_ver(text);
	ASSERT_EQ(long_ver.rc, 0);
	EXPECT_EQ(render(long_ver.v), text);
}

TEST(SemverBump, EachBumpRaisesOneNumber)
{
	// Lower numbers are not reset by a bump: 1.2.3 becomes 2.2.3, not 2.0.0.
	semver_t v{1, 2, 3, nullptr, nullptr};
	semver_bump(&v);
	EXPECT_EQ(render(v), "2.2.3");
	semver_bump_minor(&v);
	EXPECT_EQ(render(v), "2.3.3");
	semver_bump_patch(&v);
	EXPECT_EQ(render(v), "2.3.4");
}

TEST(SemverClean, RemovesCharactersOutsideTheAlphabet)
{
	char text[] = " v1.2.3 (rc_1)+b\xc3\xa9!";
	EXPECT_EQ(semver_clean(text), 0);
	EXPECT_STREQ(text, "v1.2.3rc1+b");

	// One character over the limit: the call fails and leaves the buffer untouched, although
	// shorter text would lose its blanks.
	std::string too_long(256, ' ');
	std::string copy = too_long;
	EXPECT_EQ(semver_clean(copy.data()), -1);
	EXPECT_EQ(copy, too_long);
}

TEST(SemverNumeric, SummarisesNumbersAndStrings)
{
	// Non-zero numbers are joined as digits and zeros dropped, so 1.0.5 and 1.5.0 both give 15.
	// String characters then add their codes: 1.2.3-a gives 123 + 97 = 220. Too large a result
	// stops at 2147483647.
	struct {
		const char *text;
		int want;
	} cases[] = {
		{ "1.2.3", 123 },     { "1.2.3-a", 220 }, { "1.0.5", 15 },
		{ "1.5.0", 15 },      { "0.0.0", 0 },     { "0.710.2", 7102 },
		{ "1.2.3+a.b", 123 + 97 + 46 + 98 },
		{ "2147483647.2147483647.2147483647", 2147483647 },
	};
	for (const auto &c : cases) {
		Version ver(c.text);
		ASSERT_EQ(ver.rc, 0) << c.text;
		EXPECT_EQ(semver_numeric(&ver.v), c.want) << c.text;
	}
	semver_t negative{-1, 2, 3, nullptr, nullptr};
	EXPECT_EQ(semver_numeric(&negative), -1);
}
