// Bank documents: which parameters a bank writes, how a document applies,
// and what a document from a client may not do.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bank_test_support.h"
#include "parameter_bank.h"
#include "throws_text.h"

using json = nlohmann::json;

namespace {

// Parameters made by add() keep their values in block. It is declared before bank, so it is
// destroyed after it and the memory outlasts the bank.
class BankDocument : public ::testing::Test {
protected:
	std::shared_ptr<Parameter<int, int>> add(const std::string& name, int value)
	{
		// The offset follows from the number of parameters already in the bank: 0, 4, 8 and so on.
		// The 64 bytes have room for sixteen such values.
		auto p = integer(name, value, block.data(), unsigned(4 * bank.params().size()));
		bank.add_parameter(p, true);
		return p;
	}

	std::vector<char> block = std::vector<char>(64);
	ParameterBank bank{"doc"};
};

TEST_F(BankDocument, HandleListsAndForeignParametersAreLeftOut)
{
	// The exact name and a longer one beginning with it are left out, while ListOfHandl, one
	// letter short, is written.
	add("ListOfHandleA", 1);
	add("ListOfHandle", 2);
	add("Gain", 3);
	add("ListOfHandl", 4);
	ParameterBank other("other");
	add("Foreign", 5)->managed_by(&other);
	EXPECT_EQ(bank.to_json(), json::parse(R"([{"Gain": 3}, {"ListOfHandl": 4}])"));
}

TEST_F(BankDocument, BankWithoutParametersOrOnlyForeignOnesWritesNull)
{
	// The result is JSON null here, not an empty array.
	EXPECT_TRUE(bank.to_json().is_null());
	ParameterBank other("other");
	add("Foreign", 5)->managed_by(&other);
	EXPECT_TRUE(bank.to_json().is_null());
}

TEST_F(BankDocument, OwnDocumentAppliesToEveryParameterWithoutChange)
{
	add("Gain", 3);
	add("Offset", -4);
	// The count covers parameters that were found and applied, even when the value stays the same;
	// only a differing value marks the bank as changed.
	EXPECT_EQ(bank.from_json(bank.to_json()), 2u);
	EXPECT_FALSE(bank.changed());
}

TEST_F(BankDocument, NewValueIsTakenAndMarksTheBankChanged)
{
	auto gain = add("Gain", 3);
	add("Offset", -4);
	EXPECT_EQ(bank.from_json(json::parse(R"([{"Gain": 9}, {"Unknown": 1}])")), 1u);
	EXPECT_EQ(gain->get_scalar(), 9);
	EXPECT_TRUE(bank.changed());
}

TEST_F(BankDocument, DocumentThatIsNoArrayChangesNothing)
{
	auto gain = add("Gain", 3);
	// A bare object is ignored without a throw, although it names a known parameter.
	EXPECT_EQ(bank.from_json(json::parse(R"({"Gain": 9})")), 0u);
	EXPECT_EQ(gain->get_scalar(), 3);
	EXPECT_FALSE(bank.changed());
}

// A client's document may hold an empty object: it names no parameter and
// is skipped like an unknown name.
TEST_F(BankDocument, EmptyObjectIsSkipped)
{
	auto gain = add("Gain", 3);
	EXPECT_EQ(bank.from_json(json::parse(R"([{}, {"Gain": 8}, {}])")), 1u);
	EXPECT_EQ(gain->get_scalar(), 8);
}

TEST_F(BankDocument, ElementThatIsNoObjectIsRefusedAfterEarlierOnesApplied)
{
	auto gain = add("Gain", 3);
	for (const char* bad : {"[{\"Gain\": 8}, 5]", "[{\"Gain\": 8}, [1]]", "[{\"Gain\": 8}, null]", "[{\"Gain\": 8}, []]"}) {
		// Resetting to 3 makes sure that the 8 seen below comes from this round's document:
		// elements before the bad one are applied and not rolled back.
		gain->set_scalar(3, 0, 1);
		EXPECT_TRUE(throws_text<json::invalid_iterator>(
			[&] { bank.from_json(json::parse(bad)); },
			"[json.exception.invalid_iterator.207] cannot use key() for non-object iterators"))
			<< bad;
		EXPECT_EQ(gain->get_scalar(), 8) << bad;
	}
}

TEST_F(BankDocument, ElementWithSeveralMembersIsRefusedByTheParameter)
{
	add("Gain", 3);
	// The json library's exceptions do not derive from std::runtime_error, so an error from a json
	// accessor would not satisfy this check.
	EXPECT_THROW(bank.from_json(json::parse(R"([{"Gain": 8, "Zzz": 1}])")), std::runtime_error);
}

} // namespace
