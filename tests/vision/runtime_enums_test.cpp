/*
 * Pins the conversions between the runtime enumerations and their bytes and texts. Tables of valid
 * values are run through the converters, and values outside the enumeration are then fed in to fix
 * the outcome, down to the exact message where one is thrown. That outcome differs by enumeration:
 * some throw a runtime_error naming the value, while others raise a logic_error, fall back to a
 * fixed text or ignore unknown bits.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime_enums.h"
#include "throws_text.h"

namespace {

struct RoleCase {
	uint8_t value;
	const char* text;
};

// The values leave gaps (2 to 16, 19 to 32, 32 to 48), and 0 pairs with an empty text, so a text
// can't be found by using the value as an index.
const RoleCase roles[] = {
	{0, ""}, {1, "Input"}, {2, "Volatile"}, {16, "Output"}, {17, "CycleTime"},
	{18, "NetTime"}, {19, "Status"}, {32, "Variable"}, {48, "TypedModel"},
};

} // namespace

TEST(IORoleText, EveryRoleConvertsBothWays)
{
	for (const auto& c : roles) {
		SCOPED_TRACE(c.text);
		IORole role = iorole_from_uint8(c.value);
		EXPECT_EQ(static_cast<uint8_t>(role), c.value);
		EXPECT_EQ(to_string(role), c.text);
		EXPECT_EQ(iorole_from_string(c.text), role);
	}
}

TEST(IORoleText, ValuesAndTextsOutsideTheEnumerationThrow)
{
	// These sit mostly at the edges of valid ranges: 3 follows 2, 15 and 20 enclose 16 to 19, 31
	// and 33 enclose 32, 47 and 49 enclose 48, and 255 is the largest byte. The message must hold
	// the decimal number, whereas a uint8_t streamed directly would print as a character.
	for (int v : {3, 15, 20, 31, 33, 47, 49, 255}) {
		SCOPED_TRACE(v);
		EXPECT_TRUE(throws_text<std::runtime_error>(
			[&] { iorole_from_uint8(static_cast<uint8_t>(v)); },
			"invalid uint8_t IORole representation " + std::to_string(v)));
		EXPECT_TRUE(throws_text<std::runtime_error>(
			[&] { to_string(static_cast<IORole>(v)); },
			"impossible IORole value " + std::to_string(v)));
	}
	// Exact, case-sensitive comparison.
	for (const char* text : {"input", "None", " Input", "Input ", "OUTPUT"}) {
		EXPECT_TRUE(throws_text<std::runtime_error>(
			[&] { iorole_from_string(text); },
			std::string("unexpected IORole string '") + text + "'!"));
	}
}

// The three conversions accept different sets: bytes 0, 1 and 254, four values to text, and two
// names from text. So offline turns into text but can't be read back from it, and unknown can be
// reached from neither a byte nor a text.
TEST(CameraModelText, ConversionsFollowTheirOwnTables)
{
	EXPECT_EQ(camera_model_from_uint8(0), CameraModel::Kestrel);
	EXPECT_EQ(camera_model_from_uint8(1), CameraModel::Osprey);
	EXPECT_EQ(camera_model_from_uint8(254), CameraModel::offline);
	// 255 has a text but is not accepted as a byte.
	EXPECT_TRUE(throws_text<std::runtime_error>([] { camera_model_from_uint8(255); },
						    "invalid uint8_t CameraModel representation 255"));
	EXPECT_TRUE(throws_text<std::runtime_error>([] { camera_model_from_uint8(2); },
						    "invalid uint8_t CameraModel representation 2"));
	EXPECT_EQ(to_string(CameraModel::Kestrel), "Kestrel");
	EXPECT_EQ(to_string(CameraModel::Osprey), "Osprey");
	EXPECT_EQ(to_string(CameraModel::offline), "offline");
	EXPECT_EQ(to_string(CameraModel::unknown), "unknown");
	EXPECT_TRUE(throws_text<std::runtime_error>([] { to_string(static_cast<CameraModel>(7)); },
						    "impossible CameraModel value 7"));
	// Only the two camera names convert from text.
	EXPECT_EQ(camera_model_from_string("Kestrel"), CameraModel::Kestrel);
	EXPECT_EQ(camera_model_from_string("Osprey"), CameraModel::Osprey);
	for (const char* text : {"offline", "unknown", "kestrel", ""}) {
		EXPECT_TRUE(throws_text<std::runtime_error>(
			[&] { camera_model_from_string(text); },
			std::string("unexpected CameraModel string '") + text + "'!"));
	}
}

TEST(BinaryTransferText, ConvertsBothWaysAndRefusesOthers)
{
	const std::pair<BinaryTransfer, const char*> table[] = {
		{BinaryTransfer::none, "none"}, {BinaryTransfer::bmp, "bmp"}, {BinaryTransfer::tgz, "tgz"}};
	for (const auto& [value, text] : table) {
		EXPECT_EQ(to_string(value), text);
		EXPECT_EQ(binary_transfer_from_string(text), value);
	}
	EXPECT_TRUE(throws_text<std::runtime_error>([] { binary_transfer_from_string("jpg"); },
						    "unexpected BinaryTransfer string 'jpg'!"));
	EXPECT_TRUE(throws_text<std::runtime_error>([] { to_string(static_cast<BinaryTransfer>(3)); },
						    "impossible BinaryTransfer value 3"));
}

TEST(StepStateText, NamesEveryStateAndFallsBackWithoutThrowing)
{
	const char* names[] = {"unset", "start", "init", "peek_pv", "set_params",
			       "execute", "finalize", "end"};
	// A state's value is its index in names, so inserting one into the enumeration shifts every
	// name after it. Values 9 and 255 lie past the array and give a fixed text instead of an
	// exception.
	for (uint8_t v = 0; v < 8; v++)
		EXPECT_EQ(to_string(static_cast<VFStepState>(v)), names[v]);
	EXPECT_EQ(to_string(static_cast<VFStepState>(9)), "impossible!");
	EXPECT_EQ(to_string(static_cast<VFStepState>(255)), "impossible!");
}

TEST(OriginText, NamesTheThreeBlocksAndRaisesALogicErrorOtherwise)
{
	EXPECT_EQ(to_string(IOOrigin::Inputs), "Inputs");
	EXPECT_EQ(to_string(IOOrigin::Outputs), "Outputs");
	EXPECT_EQ(to_string(IOOrigin::Variables), "Variables");
	EXPECT_TRUE(throws_text<std::logic_error>([] { to_string(static_cast<IOOrigin>(3)); },
						  "impossible origin 3"));
	// The -1 must come out signed in the message, not as a large unsigned number.
	EXPECT_TRUE(throws_text<std::logic_error>([] { to_string(static_cast<IOOrigin>(-1)); },
						  "impossible origin -1"));
}

TEST(CapabilitiesText, JoinsTheKnownBitsOnly)
{
	// Only bits 1 and 2 count: 4 alone gives none, 7 loses its 4 and reads like 3, and -1, with
	// all bits set, does too.
	const std::pair<int, const char*> table[] = {
		{0, "none"}, {1, "teachable"}, {2, "configurable"},
		{3, "teachable, configurable"}, {4, "none"}, {7, "teachable, configurable"},
		{-1, "teachable, configurable"},
	};
	for (const auto& [bits, text] : table)
		EXPECT_EQ(capabilities_to_string(bits), text) << bits;
}

TEST(PresenceText, MapsTheThreeTextsAndRefusesOthersThroughAt)
{
	EXPECT_EQ(presence_map().at("prohibited"), PresenceRequirement::prohibited);
	EXPECT_EQ(presence_map().at("optional"), PresenceRequirement::optional);
	EXPECT_EQ(presence_map().at("required"), PresenceRequirement::required);
	EXPECT_EQ(presence_map().size(), 3u);
	EXPECT_THROW(presence_map().at("Required"), std::out_of_range);
	// Walks the map backwards through to_string, so the two directions can't drift apart; the size
	// check above rules out a fourth text.
	for (const auto& [text, value] : presence_map())
		EXPECT_EQ(to_string(value), text);
}
