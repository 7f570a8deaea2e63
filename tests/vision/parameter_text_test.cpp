// Text forms of parameters: the values with their presented forms, the
// printed line with sizes, offset and banks, and the bank listing's line.
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host_parameter.h"
#include "model_parameter.h"
#include "parameter_test_support.h"
#include "throws_text.h"

namespace {

// Compares the text that parameters produce with exact expected strings, for to_string, print and
// print_line. holding makes a parameter named "n" with as many elements as raw, adds it to the
// given bank and places it before setting the values, since set needs the block. Parameters made
// on one bank follow each other in its block, so a printed offset depends on what the test created
// before.
template <class T, class U>
std::shared_ptr<Parameter<T, U>> holding(TestBank& bank, std::vector<T> raw)
{
	auto p = std::make_shared<Parameter<T, U>>("n", unsigned(raw.size()), 0, IORole::None);
	bank.add(p);
	bank.place();
	// With no elements even start 0 is out of bounds, so set is skipped for an empty list.
	if (!raw.empty())
		p->set(raw.data(), 0, raw.size());
	return p;
}

TEST(ParameterText, ValuesShowStoredAndPresentedForms)
{
	TestBank bank("b");
	EXPECT_EQ((holding<int, int>(bank, {7})->to_string()), "7 => 7");
	EXPECT_EQ((holding<short, short>(bank, {1, -2, 3})->to_string()), "[1 => 1; -2 => -2; 3 => 3]");
	EXPECT_EQ((holding<unsigned char, unsigned char>(bank, {65})->to_string()), "65 => 65")
		<< "bytes as numbers, not characters";
	// The stored side prints as a signed number; the presented side is -1 converted modulo 2^32.
	EXPECT_EQ((holding<signed char, unsigned int>(bank, {-1})->to_string()), "-1 => 4294967295");
	// Numbers appear with six significant digits, so 1234567 is rounded to 1.23457e+06.
	EXPECT_EQ((holding<double, double>(bank, {1234567.0, 0.00001, 0.5, 3.0})->to_string()),
		  "[1.23457e+06 => 1.23457e+06; 1e-05 => 1e-05; 0.5 => 0.5; 3 => 3]");
	EXPECT_EQ((holding<int, int>(bank, {})->to_string()), "");

	LinearTransform half;
	// 200 / 3 = 66.666..., shown as 66.6667.
	half.Multiplicand = 1.0 / 3;
	auto scaled = std::make_shared<Parameter<unsigned char, double>>("t", half, 1, 0, IORole::None);
	bank.add(scaled);
	bank.place();
	unsigned char raw = 200;
	scaled->set(&raw, 0, 1);
	EXPECT_EQ(scaled->to_string(), "200 => 66.6667");

	auto lookup = std::make_shared<Parameter<int, std::string>>("l", LookupTable<int>{{1, "one"}}, 2, 0,
								     IORole::None);
	bank.add(lookup);
	bank.place();
	int raws[] = {1, 2};
	lookup->set(raws, 0, 2);
	EXPECT_EQ(lookup->to_string(), "[1 => one; 2 => ]") << "nothing follows the arrow without an entry";
}

TEST(ParameterText, UnplacedParameterPrintsTheMarkerButHasNoValueText)
{
	// Sizes and offset come from the declaration, so they print without a block: 2 elements of 4
	// bytes make 8.
	Parameter<int, int> p("n", 2, 12, IORole::None);
	EXPECT_EQ(printed(p), "n = <<-not-setup-yet->> (8 bytes, 4 per element, 2 elements) at offset 12");
	EXPECT_TRUE(throws_text<std::logic_error>([&] { p.to_string(); }, "Parameter not setup yet!"));
}

TEST(ParameterText, PrintedLineNamesSizesOffsetAndBanks)
{
	TestBank bank("vars");
	auto p = holding<int, int>(bank, {7});
	// The bank's address differs from run to run, so the expected text is built from it.
	const std::string at = address_text(&bank);
	EXPECT_EQ(printed(*p), "n = 7 => 7 (4 bytes, 4 per element, 1 elements) at offset 0");
	p->managed_by(Parametric::BankRef(&bank));
	EXPECT_EQ(printed(*p), "n = 7 => 7 (4 bytes, 4 per element, 1 elements) at offset 0 param managed by vars at " + at);
	// The placing bank is printed before the managing one, although it is set second here.
	p->placed_by(Parametric::BankRef(&bank));
	EXPECT_EQ(printed(*p), "n = 7 => 7 (4 bytes, 4 per element, 1 elements) at offset 0 placed by vars at " + at +
				       " param managed by vars at " + at);

	// The int placed earlier on this bank takes bytes 0 to 3, so this parameter starts at 4 even
	// though it takes no bytes itself.
	auto empty = holding<unsigned short, double>(bank, {});
	EXPECT_EQ(printed(*empty), "n =  (0 bytes, 2 per element, 0 elements) at offset 4");
}

TEST(ParameterText, StringParameterPrintsAsOctet)
{
	TestBank bank("b");
	// Text length 15 plus the terminating NUL gives 16 bytes per element and 32 for both.
	auto s = std::make_shared<Parameter<char*, char*>>("s", 8, 2, 15);
	bank.add(s);
	bank.place();
	// Copies "ab" with its NUL into the first element, past the 8 bytes of offset. The second
	// element stays zero and prints as nothing after the comma.
	std::memcpy(bank.block() + 8, "ab", 3);
	EXPECT_EQ(printed(*s), "OCTET s = [ab, ] (32 bytes, 16 per element, 2 elements) at offset 8");
}

TEST(ParameterText, HostAndModelParametersPrintTheirValues)
{
	HostParameter<camera_long> h("h", 42);
	EXPECT_EQ(printed(h), "Host Parameter h = 42 (at address " + address_text(h.data()) + ") ");

	ModelParameter<camera_long> m("m", 0, 5);
	// The text has three shapes: nothing for an empty list, a bare value for one, brackets for
	// several.
	EXPECT_EQ(m.to_string(), "");
	camera_long values[] = {1, 2, 3};
	m.set(values, 0, 1);
	EXPECT_EQ(m.to_string(), "1");
	m.set(values, 0, 3);
	EXPECT_EQ(m.to_string(), "[1, 2, 3]");
	EXPECT_EQ(printed(m), "ModelParameter m = [1, 2, 3]");
}

TEST(ParameterText, PrintLineWritesOneFlushedLine)
{
	// Flushing a stream calls sync on its buffer, so counting the calls shows how often print_line
	// flushes.
	struct CountingBuffer : std::stringbuf {
		int syncs = 0;
		int sync() override { ++syncs; return std::stringbuf::sync(); }
	} buffer;
	std::ostream os(&buffer);
	std::ostream* out = &os;
	ModelParameter<double> m("m", 0, 1);
	m.print_line(out);
	EXPECT_EQ(buffer.str(), "Parameter: ModelParameter m = \n");
	EXPECT_EQ(buffer.syncs, 1);
}

} // namespace
