// The pieces every command's reply is built from: the metas, the function
// selection, the transfer options, and what a handler's failure turns into.
#include <gtest/gtest.h>

#include <HDevEngineCpp.h>
#include <HalconCpp.h>

#include "block_errors.h"
#include "command_answer.h"
#include "interpreter_fixture.h"
#include "program_dir.h"
#include "sample_program.h"
#include "vf_errors.h"
#include "vision_function.h"

using nlohmann::json;

namespace {

// Checks the JSON that answers are made of, first built directly and then by way of a raised
// exception. The metas are compared whole, so an extra or a missing member fails as well as a
// wrong value. Function lookup and status run on a fixture that loads a sample program with
// functions 1 and 2, while the other tests use a program with nothing loaded. The last part throws
// exceptions inside a command handler and looks at the meta of the reply that answer_command
// returns in their place.
TEST(Metas, ReplyErrorAndAddErrorCarryTheMembersTheToolReads)
{
	DrivenProgram driven;
	const VisionProgram& vp = *driven.program;
	EXPECT_EQ(vp.reply_meta("get_state", 0, false), (json{{"active", 0}, {"command", "get_state"}}));
	EXPECT_EQ(vp.reply_meta("x", -3, true),
		  (json{{"active", -3}, {"command", "x"}, {"VSM", {{"offline", false}, {"version", "5.0.0"}}}}));
	// error_meta takes no detail flag, yet its result holds VSM, and the offline value there
	// follows this member at the time of the call.
	driven.program->offline = true;
	EXPECT_EQ(vp.error_meta("ROI", 0, 77412, "Cannot set multiple ROIs!", 2),
		  (json{{"active", 0},
			{"command", "ROI"},
			{"VSM", {{"offline", true}, {"version", "5.0.0"}}},
			{"error", 1},
			{"errorId", 77412},
			{"errorSource", 2},
			{"errorString", "Cannot set multiple ROIs!"}}));
	// The error members replace what stood under the same keys, whatever its type ("old" was a
	// string), and unrelated members such as keep survive. The id is the largest 32-bit unsigned
	// value, which would turn into -1 if it passed through a signed int.
	json overwritten = VisionProgram::add_error({{"error", 0}, {"errorId", "old"}, {"keep", true}}, 4294967295u,
						    "text", 255);
	EXPECT_EQ(overwritten, (json{{"error", 1},
				     {"errorId", 4294967295u},
				     {"errorSource", 255},
				     {"errorString", "text"},
				     {"keep", true}}));
	// Comparing json numbers goes by value and lets a signed 2 equal an unsigned 2, so the stored
	// number type needs checks of its own.
	EXPECT_TRUE(overwritten["errorId"].is_number_unsigned());
	EXPECT_TRUE(overwritten["errorSource"].is_number_unsigned());
}

TEST(Metas, StatusMetaOfAnEmptyProgramSaysNoneLoaded)
{
	DrivenProgram driven;
	// Detail adds VSM even with nothing loaded, but the functions member stays out in both cases.
	for (bool detail : {false, true}) {
		json meta = driven.program->status_meta("get_state", 0, detail);
		EXPECT_EQ(meta["program"], (json{{"status", "none loaded"}}));
		EXPECT_FALSE(meta.contains("functions"));
		EXPECT_EQ(meta.contains("VSM"), detail);
	}
}

class SampleProgramTest : public ::testing::Test {
protected:
	SampleProgramTest()
	{
		ClogCapture quiet;
		driven = std::make_unique<DrivenProgram>(dir.path());
	}

	// Declared before driven and so destroyed after it: the program does not outlive the directory
	// object it was loaded from.
	SampleProgram dir;
	std::unique_ptr<DrivenProgram> driven;
};

TEST_F(SampleProgramTest, StatusMetaNamesTheProgramAndWithDetailItsPathVersionAndFunctions)
{
	json brief = driven->program->status_meta("execute", 0, false);
	EXPECT_EQ(brief, (json{{"active", 0}, {"command", "execute"}, {"program", {{"name", "Sample"}, {"status", "loaded"}}}}));

	json detail = driven->program->status_meta("get_state", 0, true);
	EXPECT_EQ(detail["program"],
		  (json{{"name", "Sample"}, {"path", dir.path()}, {"status", "loaded"}, {"version", "1.0.0"}}));
	// These two are ASSERTs because the lines below index the list, which makes no sense on a
	// missing or shorter one.
	ASSERT_TRUE(detail["functions"].is_array());
	ASSERT_EQ(detail["functions"].size(), 2u);
	// The list counts from 0 and the functions from 1, so index 0 holds function 1. Entries are
	// the detailed form of brief_json.
	EXPECT_EQ(detail["functions"][0], driven->program->functions.at(1)->brief_json(true));
	EXPECT_EQ(detail["functions"][1], driven->program->functions.at(2)->brief_json(true));
	EXPECT_TRUE(detail.contains("VSM"));
}

// One value to look up and its outcome. Rows with a missing_text carry number 0, which is not
// read, since the test returns before it gets there.
struct Lookup {
	const char* what;
	json value;
	int number;		 // the function found; -1 for none selected
	const char* missing_text; // VFMissing's text, or ""
};

// WithParamInterface rather than TestWithParam, because the fixture already derives from
// testing::Test and a second such base would be ambiguous.
class FindFunctionTest : public SampleProgramTest, public ::testing::WithParamInterface<Lookup> {};

TEST_P(FindFunctionTest, FindsByNumberOrNameOrSelectsNone)
{
	const Lookup& c = GetParam();
	// A non-empty text means the lookup must throw. ADD_FAILURE reports the case where it returns
	// instead, and an exception of another type leaves the try block and fails the test.
	if (*c.missing_text) {
		try {
			driven->program->find_function(c.value);
			ADD_FAILURE() << "no VFMissing";
		} catch (const VFMissing& e) {
			EXPECT_EQ(std::string(e.what()), std::string("VF missing! ") + c.missing_text);
		}
		return;
	}
	VisionProgram::Selection selection = driven->program->find_function(c.value);
	EXPECT_EQ(selection.selected, c.number >= 0);
	if (c.number < 0) {
		EXPECT_EQ(selection.function, nullptr);
		return;
	}
	EXPECT_EQ(selection.number, c.number);
	// Compares addresses: the selection points at the program's own function object, not at a
	// copy.
	EXPECT_EQ(selection.function, driven->program->functions.at(c.number).get());
}

// Three outcomes: a number or name that exists selects, one that doesn't exist throws, and a value
// of another type selects none without an error. A double counts as a number when it is integral,
// so 2.0 finds function 2, while 1.5 is refused rather than cut to 1. Likewise -255 would be 1 in
// 8 bits (-255 + 256). The what texts become test names, so they may hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
	Values, FindFunctionTest,
	::testing::Values(Lookup{"number", 1, 1, ""}, Lookup{"unsigned", json(2u), 2, ""},
			  Lookup{"integral_double", 2.0, 2, ""}, Lookup{"name", "Grey", 1, ""},
			  Lookup{"absent_number", 7, 0, "No function with order:7"},
			  Lookup{"absent_name", "Gray", 0, "No function with name:Gray"},
			  // Beyond 8 bits, negative or fractional numbers name no
			  // function (they used to wrap: 257 acted on function 1).
			  Lookup{"wraps_to_1", 257, 0, "No function with order:257"},
			  Lookup{"negative", -255, 0, "No function with order:-255"},
			  Lookup{"fraction", 1.5, 0, "No function with order:1.5"},
			  Lookup{"array", json::array({1}), -1, ""}, Lookup{"object", json::object(), -1, ""},
			  Lookup{"boolean", true, -1, ""}, Lookup{"null", nullptr, -1, ""}),
	[](const ::testing::TestParamInfo<Lookup>& info) { return info.param.what; });

TEST_F(SampleProgramTest, SelectFunctionsReadsFunctionOfAnObjectParamOnly)
{
	EXPECT_FALSE(driven->program->select_functions(nullptr).selected);
	// An object inside an array is not searched, even though it has a function member.
	EXPECT_FALSE(driven->program->select_functions(json::array({{{"function", 1}}})).selected);
	EXPECT_FALSE(driven->program->select_functions({{"other", 1}}).selected);
	EXPECT_FALSE(driven->program->select_functions({{"function", nullptr}}).selected);
	EXPECT_EQ(driven->program->select_functions({{"function", "Blobs"}}).number, 2);
	EXPECT_THROW(driven->program->select_functions({{"function", 7}}), VFMissing);
}

TEST(TransferOptions, JpegCarriesItsQualityAndBmpNone)
{
	DrivenProgram driven;
	VisionProgram& vp = *driven.program;
	EXPECT_EQ(vp.transfer_options_json(), (json{{"format", "jpg"},
						     {"quality", 80},
						     {"keep_buffer", false},
						     {"keep_config", false},
						     {"keep_image", false},
						     {"keep_nettime", false},
						     {"keep_sync", false},
						     {"keep_wsmem", false}}));
	// Both are changed before the second call, which shows that switching the format drops the
	// quality but leaves the keep flags in the answer.
	vp.transfer.format = DeliveryFormat::bmp;
	vp.keep_image = true;
	json bmp = vp.transfer_options_json();
	EXPECT_EQ(bmp["format"], "bmp");
	EXPECT_FALSE(bmp.contains("quality"));
	EXPECT_EQ(bmp["keep_image"], true);
}

struct Failure {
	const char* what;
	// Throws the exception under test; it runs inside the handler given to answer_command.
	std::function<void()> raise;
	EngineErrorReply engine_error;
	json expected_meta_part; // members the reply's meta must hold
};

class FailureTest : public ::testing::TestWithParam<Failure> {};

TEST_P(FailureTest, BecomesAnErrorReplyInsteadOfLeavingTheInterpreter)
{
	const Failure& c = GetParam();
	DrivenProgram driven;
	ClogCapture log;
	// The handler leaves through the exception, so its return is there for the declared json
	// result and is not reached.
	json reply = answer_command(*driven.program, "execute", c.engine_error, [&]() -> json {
		c.raise();
		return nullptr;
	});
	// Indexing a non-const json with an absent key inserts null. An expected nullptr therefore
	// means "absent or null", which is how a row states that VSM or errorSource must not be
	// filled.
	for (const auto& member : c.expected_meta_part.items())
		EXPECT_EQ(reply["meta"][member.key()], member.value()) << member.key();
	EXPECT_EQ(reply["meta"]["command"], "execute");
	EXPECT_EQ(reply["meta"]["active"], 0);
	EXPECT_FALSE(reply.contains("param"));
}

// Applies to engine exceptions alone: the rows below that pass it with other exception types still
// expect the general id 77118.
const EngineErrorReply execute_engine_error{77552, "_execute"};

// The first row expects offline and version directly in the meta instead of inside VSM, and an
// errorString made of the prefix, the category text and the message. An engine exception with an
// empty EngineErrorReply falls back to 77118 with source 0. The last row throws an int, which has
// no what() to quote.
INSTANTIATE_TEST_SUITE_P(
	Exceptions, FailureTest,
	::testing::Values(
		Failure{"engine_error_of_execute",
			[] { throw HDevEngineCpp::HDevEngineException("no light", HDevEngineCpp::HDevEngineException::ExceptionExecution); },
			execute_engine_error,
			{{"error", 1},
			 {"errorId", 77552},
			 {"offline", false},
			 {"version", "5.0.0"},
			 {"errorString", "caught exception during _execute: " +
						 std::string(HDevEngineCpp::HDevEngineException(
								     "", HDevEngineCpp::HDevEngineException::ExceptionExecution)
								     .CategoryText()) +
						 " no light"},
			 {"VSM", nullptr},
			 {"errorSource", nullptr}}},
		Failure{"engine_error_of_a_command_without_its_reply",
			[] { throw HDevEngineCpp::HDevEngineException("bad"); }, {}, {{"errorId", 77118}, {"errorSource", 0}}},
		Failure{"runtime_error", [] { throw std::runtime_error("broken"); }, execute_engine_error,
			{{"errorId", 77118}, {"errorString", "command failed: broken"}}},
		Failure{"size_mismatch", [] { throw SizeMismatch(600, 512); }, execute_engine_error,
			{{"errorId", 77118},
			 {"errorString", "command failed: size mismatch: 600 bytes required, 512 available"}}},
		Failure{"no_roi", [] { throw VisionFunction::NoROI(2); }, execute_engine_error,
			{{"errorId", 77118}, {"errorString", "command failed: function 2 has no region of interest"}}},
		Failure{"halcon_error", [] { throw HalconCpp::HException("threshold", "wrong value", 1302); },
			execute_engine_error, {{"errorId", 77118}, {"errorString", "command failed: threshold: wrong value"}}},
		Failure{"read_failure", [] { throw ReadFailure(); }, execute_engine_error,
			{{"errorId", 77118}, {"errorString", "command failed: read failure"}}},
		Failure{"no_type_at_all", [] { throw 7; }, execute_engine_error,
			{{"errorId", 77118}, {"errorString", "command failed: an exception of unknown type"}}}),
	[](const ::testing::TestParamInfo<Failure>& info) { return info.param.what; });

} // namespace
