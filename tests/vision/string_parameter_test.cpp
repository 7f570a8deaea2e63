// Fixed-capacity string parameters (OCTET[n]): layout, raw access, tuple
// elements, text forms, clones, capacities and their refusals.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "parameter_test_support.h"
#include "throws_text.h"

using namespace HalconCpp;
using Strings = Parameter<char*, char*>;

namespace {

// The tests share one bank per test case. A parameter gets its memory from place(), so a test that
// adds another one to the bank calls place() again before using it.
class StringParameter : public ::testing::Test {
protected:
	// count strings of capacity max_length placed at offset 0 of a block
	// filled with 'x' (so missing NULs show).
	std::shared_ptr<Strings> placed(unsigned count, unsigned max_length)
	{
		auto p = std::make_shared<Strings>("s", 0, count, max_length);
		std::memset(bank.block(), 'x', 256);
		bank.add(p);
		bank.place();
		return p;
	}
	// Size is the capacity plus one for the NUL: with capacity 4, element(1, 5) reads bytes 5 to
	// 9. Reading the raw block shows the NULs and the untouched 'x' that to_string() would hide.
	std::string element(unsigned i, unsigned size) { return std::string(bank.block() + i * size, size); }

	TestBank bank{"b"};
};

TEST_F(StringParameter, CapacitiesThatCannotBeLaidOutAreRefused)
{
	struct Case {
		unsigned count, max_length;
		uint64_t bytes; // 0: refused
	};
	// An element takes max_length + 1 bytes, and the total has to fit 32 bits. 0xffff strings of
	// 0x10000 bytes make 0xffff0000 and pass; one string more makes 2^32 and is refused.
	// UINT32_MAX + 1 would wrap to 0 in 32 bits, so it is refused even for a count of 0.
	const Case cases[] = {
		{3, 15, 48},			// OCTET[16] x 3
		{1, 0, 1},			// OCTET[1]: only the NUL
		{1, UINT32_MAX, 0},		// OCTET[0] read as n - 1
		{0, UINT32_MAX, 0},
		{2, 0x7fffffffu, 0},		// 2^32 bytes
		{0x10000u, 0xffffu, 0},
		{0xffffu, 0xffffu, 0xffff0000u},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.max_length));
		if (c.bytes) {
			Strings p("s", 0, c.count, c.max_length);
			EXPECT_EQ(p.extent().size, c.bytes);
			EXPECT_EQ(p.max_length(), c.max_length);
		} else {
			EXPECT_THROW(Strings("s", 0, c.count, c.max_length), std::invalid_argument);
		}
	}
}

TEST_F(StringParameter, SetWritesWholeElementsAndTerminatesEach)
{
	auto p = placed(3, 4);
	// Two elements of five bytes whose last bytes are 'e' and 'J', not NUL. set() has to replace
	// them itself, giving "abcd" and "FGHI".
	const char src[] = "abcdeFGHIJ";
	p->set(src, 1, 2);
	EXPECT_EQ(element(0, 5), "xxxxx") << "string 0 untouched";
	EXPECT_EQ(element(1, 5), std::string("abcd\0", 5));
	EXPECT_EQ(element(2, 5), std::string("FGHI\0", 5));

	// The buffer needs room for the NULs as well: two strings of 4 + 1 bytes.
	char out[10];
	EXPECT_EQ(p->get(out, 1, 2), 2u) << "strings, not bytes";
	EXPECT_EQ(std::string(out, 10), std::string("abcd\0FGHI\0", 10));
	// Index 2 plus count 2 reaches 4 in an array of 3.
	EXPECT_TRUE(throws_text<std::logic_error>([&] { p->set(src, 2, 2); },
						   "Parameter::set(): write beyond end! (4 > 3)"));
	EXPECT_TRUE(throws_text<std::logic_error>([&] { p->get(out, 0, 4); },
						   "Parameter::get(): tried accessing too many array elements! (4 > 3)"));
	// The refused set() began at string 2, so its old content shows that the range is checked
	// before a byte is written.
	EXPECT_EQ(element(2, 5), std::string("FGHI\0", 5));
}

TEST_F(StringParameter, UnplacedStringsRefuseAccessWithoutOperationPrefix)
{
	// Belongs to no bank, so it has no memory. Unlike the range errors, the text here does not
	// name the operation.
	Strings p("s", 0, 2, 7);
	char buffer[16] = {};
	const std::string text = "Parameter not setup yet!";
	EXPECT_TRUE(throws_text<std::logic_error>([&] { p.get(buffer, 0, 1); }, text));
	EXPECT_TRUE(throws_text<std::logic_error>([&] { p.set(buffer, 0, 1); }, text));
	EXPECT_TRUE(throws_text<std::logic_error>([&] { p.to_string(); }, text));
	EXPECT_TRUE(throws_text<std::logic_error>([&] { p.halcon_value(); }, text));
	EXPECT_TRUE(throws_text<std::logic_error>([&] { p.from_element(HTuple("a")[0]); }, text));
}

TEST_F(StringParameter, TupleElementsGoToTheStringOfTheirPosition)
{
	auto p = placed(3, 4);
	// The source is laid out like the block: five bytes to a string, padded with NULs.
	p->set("old\0\0one\0\0two\0\0", 0, 3);
	HTuple t;
	t.Append(HTuple("0123456789")).Append(HTuple("b")).Append(HTuple("c")).Append(HTuple("d"))
		.Append(HTuple("e")).Append(HTuple("f"));
	// No index is passed: the element carries its position in the tuple, and that position selects
	// the string.
	p->from_element(t[0]);
	EXPECT_EQ(element(0, 5), std::string("0123\0", 5)) << "cut to the capacity";
	p->from_element(t[1]);
	EXPECT_EQ(element(1, 5), std::string("b\0\0\0\0", 5)) << "padded with NULs";
	p->from_element(t[5]);
	EXPECT_EQ(p->to_string(), "[0123, b, two]") << "a position past the array changes nothing";
	p->from_element(t[3]);
	EXPECT_EQ(p->to_string(), "[0123, b, two]") << "nor does the position just past it";
	EXPECT_EQ(element(3, 5), "xxxxx") << "the bytes after the array stay";

	// Offset 32 keeps it clear of the 15 bytes of the first array.
	auto one = std::make_shared<Strings>("o", 32, 1, 4);
	bank.add(one);
	bank.place();
	one->from_element(t[4]);
	EXPECT_EQ(one->to_string(), "e") << "one string takes any position";
}

TEST_F(StringParameter, TextFormsReadWithinTheElement)
{
	auto p = placed(2, 3);
	p->set("ab\0\0\0\0\0\0", 0, 2);
	EXPECT_EQ(p->to_string(), "[ab, ]");
	// The single value of an array is its first string.
	EXPECT_EQ(p->halcon_value(), HString("ab"));
	// Fills all four bytes, including the one meant for the NUL, so the element's size is the only
	// thing that can end the text.
	std::memcpy(bank.block(), "wxyz", 4); // an FPGA string without NUL
	EXPECT_EQ(p->to_string(), "[wxyz, ]") << "never beyond the element";

	auto one = std::make_shared<Strings>("o", 64, 1, 3);
	bank.add(one);
	bank.place();
	// A single string is printed without brackets, and an array of none, below, as nothing at all.
	one->set("ab\0\0", 0, 1);
	EXPECT_EQ(one->to_string(), "ab");
	auto none = std::make_shared<Strings>("n", 80, 0, 3);
	bank.add(none);
	bank.place();
	EXPECT_EQ(none->to_string(), "");
}

TEST_F(StringParameter, ClonesKeepLayoutAndCloneWithViewsTheSameStrings)
{
	auto p = placed(2, 15);
	p->set_role(IORole::Output);
	p->placed_by(Parametric::BankRef(&bank));
	// The caller owns the clone. It takes over layout and role but has no memory until it is
	// placed.
	std::unique_ptr<Parametric> c(p->clone());
	EXPECT_FALSE(c->is_setup());
	EXPECT_EQ(c->offset(), 0u);
	EXPECT_EQ(c->extent().size, 32u);
	EXPECT_EQ(c->role(), IORole::Output);
	EXPECT_FALSE(c->placed_by(boost::none));

	// The initializer zeroes the rest of the array. The second string starts at 16, which is 15 +
	// 1, and its six bytes include the NUL.
	char strings[32] = "hello";
	std::memcpy(strings + 16, "world", 6);
	p->set(strings, 0, 2);
	// Unlike clone(), this copy can be read at once, without being placed: it shows the strings
	// already in the block.
	std::unique_ptr<Parametric> renamed(p->clone_with(std::string("t"), boost::none, boost::none, boost::none,
							  boost::none));
	EXPECT_EQ(dynamic_cast<Strings&>(*renamed).to_string(), "[hello, world]");
	EXPECT_EQ(dynamic_cast<Strings&>(*renamed).max_length(), 15u);
}

TEST_F(StringParameter, TupleFormsCarryEveryStringButDictionariesTheFirst)
{
	auto p = placed(3, 4);
	p->set("a\0\0\0\0b\0\0\0\0c\0\0\0\0", 0, 3);
	HTuple t;
	p->append_to(t);
	EXPECT_EQ(t, HTuple("a").Append(HTuple("b")).Append(HTuple("c")));
	EXPECT_EQ(p->to_container(), t);
	HDict d;
	p->to_dict(d);
	// The entry goes under the parameter's name and holds one string, though the array has three.
	EXPECT_EQ(d.GetDictTuple("s"), HTuple("a"));
	d.SetDictTuple("s", HTuple("abcdef"));
	// The way back also touches just the first string, cut from six characters to four.
	p->from_dict(d);
	EXPECT_EQ(element(0, 5), std::string("abcd\0", 5));
}

TEST_F(StringParameter, HalconContainerWritesTheStringsThenCopiesTheRequestedOnes)
{
	auto p = placed(2, 4);
	p->set("old\0\0keep\0", 0, 2);
	char dst[10];
	std::memset(dst, '-', sizeof dst);
	// One element for two requested strings: "new" is written to string 0 of the bank, then both
	// strings are copied out, so the second is what the bank already held.
	EXPECT_EQ(p->halcon_container(dst, HTuple("new"), 2), 2u);
	EXPECT_EQ(std::string(dst, 10), std::string("new\0\0keep\0", 10)) << "strings without element keep theirs";
	// Asking for more strings than the array has throws, while surplus tuple elements, as below,
	// are dropped quietly.
	EXPECT_THROW(p->halcon_container(dst, HTuple(), 3), std::logic_error);
	HTuple three;
	three.Append(HTuple("a")).Append(HTuple("b")).Append(HTuple("c"));
	EXPECT_EQ(p->halcon_container(dst, three, 2), 2u);
	EXPECT_EQ(p->to_string(), "[a, b]");
	EXPECT_EQ(element(2, 5), "xxxxx") << "a third string is not written after the array";

	Strings unplaced("u", 0, 1, 4);
	// The null destination is harmless because the missing memory is reported before anything is
	// copied.
	EXPECT_TRUE(throws_text<std::logic_error>([&] { unplaced.halcon_container(nullptr, HTuple(), 1); },
						   "Parameter not setup yet!"));
}

} // namespace
