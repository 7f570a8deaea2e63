// What the alignment check of this build reports and what it leaves alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>

namespace {

int twice(int x)
{
	return 2 * x;
}

// Binds a reference to whatever it is given, a function included.
template <class F>
uintptr_t boundAddress(F &f)
{
	return reinterpret_cast<uintptr_t>(&f);
}

TEST(AlignmentCheck, ReportsALoadFromAMisalignedAddress)
{
	GTEST_FLAG_SET(death_test_style, ZOQ_DEATH_TEST_STYLE);
	alignas(4) unsigned char bytes[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	auto *word = reinterpret_cast<volatile uint32_t *>(bytes + 1);

	EXPECT_DEATH(_exit(*word == 0 ? 1 : 2),
		     "load of misaligned address 0x[0-9a-f]+ for type 'volatile [^']+', "
		     "which requires 4 byte alignment");
}

// Ends the process with 0 if binding references to a function, as std::map
// and std::pair do when built from one, passed the check.
[[noreturn]] void bindFunctionReferences()
{
	static const std::map<std::string, int (*)(int)> table = {
		{ "twice", twice },
	};
	bool same = boundAddress(twice) == reinterpret_cast<uintptr_t>(&twice);
	_exit(same && table.at("twice")(21) == 42 ? 0 : 1);
}

TEST(AlignmentCheck, TakesAReferenceToAFunctionForNoMisalignedData)
{
	GTEST_FLAG_SET(death_test_style, ZOQ_DEATH_TEST_STYLE);
	EXPECT_EXIT(bindFunctionReferences(), ::testing::ExitedWithCode(0), "");
}

} // namespace
