// Command line of zoq_ipsm_plog: a table of option cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include "plog_options.h"
}

namespace {

// Everything one run of the parser yields: its result, the options, and the text of both output
// streams.
struct Parsed {
	int result;
	PlogOptions opt;
	std::string out;
	std::string err;
};

// Runs the parser as main() would, with the program name put in front of the arguments. The name
// is inserted before any pointer is taken, since an insert moves the strings.
Parsed parse(std::vector<std::string> args)
{
	Parsed p = {};
	std::vector<char *> argv;
	char *outBuf = nullptr, *errBuf = nullptr;
	size_t outLen = 0, errLen = 0;

	args.insert(args.begin(), "zoq_ipsm_plog");
	for (auto &a : args)
		argv.push_back(a.data());
	// Ends the array as C requires for argv; args.size() does not count it.
	argv.push_back(nullptr);

	FILE *out = open_memstream(&outBuf, &outLen);
	FILE *err = open_memstream(&errBuf, &errLen);
	p.result = plogParseOptions((int)args.size(), argv.data(), &p.opt, out, err);
	// open_memstream() sets the buffer and length reliably only on flush or close, so both streams
	// are closed before the text is copied. The buffers then belong to the caller and are freed
	// below.
	fclose(out);
	fclose(err);
	p.out.assign(outBuf, outLen);
	p.err.assign(errBuf, errLen);
	free(outBuf);
	free(errBuf);
	return p;
}

// Takes the text from plogUsage() itself, so the option cases need no second copy; the exact
// wording is checked in one test only.
std::string usage()
{
	char *buf = nullptr;
	size_t len = 0;
	FILE *f = open_memstream(&buf, &len);

	plogUsage(f, "zoq_ipsm_plog");
	fclose(f);
	std::string s(buf, len);
	free(buf);
	return s;
}

TEST(PlogUsage, TextIsExact)
{
	EXPECT_EQ(usage(),
		  "zoq_ipsm_plog opts: submit POWERLINK logging entry\n"
		  "-h / --help                     - this message\n"
		  "-v / --verbose                  - somewhat verbose operation\n"
		  "-l / --level info|warning|error - severity level\n"
		  "-d / --domain UINT8:6           - 6 bit error code domain\n"
		  "-s / --subdevice UINT8          - subdevice id\n"
		  "-c / --code UINT16              - error code\n"
		  "-i / --info UINT16 (hex!)       - error_info1\n"
		  "-a / --additional UINT32 (hex!) - error_info2\n"
		  "\n"
		  "-l is optional and has default \"info\"\n"
		  "-i / -a are optional and have default value 0\n"
		  "all arguments minus defaults are required.\n");
}

// The expected values default to 0, so a refused case lists only its result and error text.
struct OptionCase {
	// Becomes part of the test name, so it must be unique and hold only letters, digits and
	// underscores.
	const char *name;
	std::vector<std::string> args;
	int result;
	const char *err;	// exact standard error
	// expected entry when the result is PLOG_SUBMIT
	unsigned severity = 0, domain = 0, subdevice = 0, code = 0, info1 = 0;
	uint32_t info2 = 0;
};

class PlogOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(PlogOption, IsAcceptedOrRefused)
{
	const OptionCase &c = GetParam();
	Parsed p = parse(c.args);

	// Stops here on a wrong result, as the option values would mean nothing then; the parser's
	// error text is shown with the failure.
	ASSERT_EQ(p.result, c.result) << p.err;
	EXPECT_EQ(p.err, c.err);
	// Help and usage errors alike print the usage to the output stream, and the options are not
	// compared.
	if (c.result != PLOG_SUBMIT) {
		EXPECT_NE(p.out.find(usage()), std::string::npos) << "usage follows";
		return;
	}
	EXPECT_EQ(p.opt.severity, c.severity);
	EXPECT_EQ(p.opt.domain, c.domain);
	EXPECT_EQ(p.opt.subdevice, c.subdevice);
	EXPECT_EQ(p.opt.code, c.code);
	EXPECT_EQ(p.opt.info1, c.info1);
	EXPECT_EQ(p.opt.info2, c.info2);
}

// The smallest complete command line: code, subdevice and domain are required.
const std::vector<std::string> base = { "-c", "5", "-s", "1", "-d", "3" };

// Appends to the base, and a later repetition wins. So with({ "-c", "9" }) ends up with code 9 and
// not 5, and a bad value can be tried while the required options stay present.
std::vector<std::string> with(std::vector<std::string> more)
{
	std::vector<std::string> a = base;
	a.insert(a.end(), more.begin(), more.end());
	return a;
}

// The numbers after the error text are severity, domain, subdevice, code, info1 and info2, so the
// base alone gives 1, 3, 1, 5, 0, 0. The limits of -i and -a are hexadecimal: "10000" is 65536,
// one above 0xFFFF, and "100000000" is one above 0xFFFFFFFF. A missing required option gives a
// usage error with no error text of its own.
INSTANTIATE_TEST_SUITE_P(
	Plog, PlogOption,
	::testing::Values(
		OptionCase{ "Defaults", base, PLOG_SUBMIT, "", 1, 3, 1, 5, 0, 0 },
		OptionCase{ "LongNames",
			    { "--code", "7", "--subdevice", "255", "--domain", "63", "--level",
			      "error", "--info", "ffff", "--additional", "ffffffff" },
			    PLOG_SUBMIT, "", 3, 63, 255, 7, 0xFFFF, 0xFFFFFFFFu },
		OptionCase{ "CodeAtMaximum", { "-c", "65535", "-s", "0", "-d", "0" }, PLOG_SUBMIT,
			    "", 1, 0, 0, 65535, 0, 0 },
		OptionCase{ "CodeAboveMaximum", with({ "-c", "65536" }), PLOG_USAGE_ERROR,
			    "invalid error code '65536' (remaining: '')\n" },
		OptionCase{ "CodeWithRest", with({ "-c", "12x" }), PLOG_USAGE_ERROR,
			    "invalid error code '12x' (remaining: 'x')\n" },
		OptionCase{ "EmptyCodeIsZero", { "-c", "", "-s", "1", "-d", "3" }, PLOG_SUBMIT, "",
			    1, 3, 1, 0, 0, 0 },
		OptionCase{ "LaterRepetitionWins", with({ "-c", "9" }), PLOG_SUBMIT, "", 1, 3, 1,
			    9, 0, 0 },
		OptionCase{ "LevelAnyCase", with({ "-l", "WARNING" }), PLOG_SUBMIT, "", 2, 3, 1, 5,
			    0, 0 },
		OptionCase{ "LevelUnknown", with({ "-l", "fatal" }), PLOG_USAGE_ERROR,
			    "invalid severity level 'fatal'\n" },
		OptionCase{ "SubdeviceAbove255", with({ "-s", "256" }), PLOG_USAGE_ERROR,
			    "invalid subdevice id '256'\n" },
		OptionCase{ "DomainAbove63", with({ "-d", "64" }), PLOG_USAGE_ERROR,
			    "invalid error code domain '64'\n" },
		OptionCase{ "Info1AboveFfff", with({ "-i", "10000" }), PLOG_USAGE_ERROR,
			    "invalid error_info1 '10000'\n" },
		OptionCase{ "Info2NotHex", with({ "-a", "12g" }), PLOG_USAGE_ERROR,
			    "invalid error_info2 '12g'\n" },
		OptionCase{ "Info2WiderThan32Bits", with({ "-a", "100000000" }), PLOG_USAGE_ERROR,
			    "invalid error_info2 '100000000'\n" },
		// past unsigned long: capped by the conversion, refused all the same
		OptionCase{ "Info2PastUnsignedLong", with({ "-a", "1FFFFFFFFFFFFFFFF" }),
			    PLOG_USAGE_ERROR, "invalid error_info2 '1FFFFFFFFFFFFFFFF'\n" },
		OptionCase{ "NegativeCode", with({ "-c", "-1" }), PLOG_USAGE_ERROR,
			    "invalid error code '-1' (remaining: '')\n" },
		OptionCase{ "DomainMissing", { "-c", "1", "-s", "2" }, PLOG_USAGE_ERROR, "" },
		OptionCase{ "NoArguments", {}, PLOG_USAGE_ERROR, "" },
		OptionCase{ "Help", { "-h" }, PLOG_HELP, "" }),
	[](const auto &info) { return std::string(info.param.name); });

// 63 is the character '?', which getopt returns for an option it does not know. The -v placed
// after it proves that parsing went on, and the entry is still submitted.
TEST(PlogOptions, UnknownOptionIsReportedAndParsingGoesOn)
{
	Parsed p = parse(with({ "-x", "-v" }));

	EXPECT_EQ(p.result, PLOG_SUBMIT);
	EXPECT_TRUE(p.opt.verbose);
	EXPECT_NE(p.out.find("?? getopt returned code 63\n"), std::string::npos);
}

} // namespace
