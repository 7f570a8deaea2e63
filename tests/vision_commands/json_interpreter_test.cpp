// The command interpreter on one thread: what it takes for a control or a
// command, websocket mode, the answers of commands that are not known, and
// binary data that nothing announced.
#include <gtest/gtest.h>

#include "fpga_data.h"
#include "interpreter_fixture.h"
#include "program_dir.h"
#include "value_release.h"

#include <chrono>
#include <thread>

using nlohmann::json;

namespace {

// Feeds single messages to the command interpreter on the calling thread and checks what comes
// back in two places: the JSON replies that DrivenProgram collects and the text a ClogCapture
// takes from the log. Two tables drive parameterised suites, one for how a message is classified
// and one for what the keep flags do to a stop; the remaining tests build their messages by hand.
// Each case makes a fresh DrivenProgram, so no websocket mode, flags or replies carry over.
// Replies are emitted on the thread that runs the interpreter, so most tests read them straight
// after the call. The last test instead polls a process-wide count, because values are freed on
// another thread.
struct Classification {
	const char* what;
	json message;
	// True puts the program in online websocket mode before the message is sent.
	bool active;
	bool answered;		  // a reply goes out
	const char* log_contains; // "" for no log line
};

class ClassificationTest : public ::testing::TestWithParam<Classification> {};

TEST_P(ClassificationTest, AnswersOrLogsOrIgnores)
{
	const Classification& c = GetParam();
	DrivenProgram driven;
	if (c.active)
		driven.start(false);
	// Opened after the start, so the exact comparison with an empty log below sees only what the
	// message itself caused.
	ClogCapture log;
	driven.program->json_interpreter(c.message);
	EXPECT_EQ(driven.replies.all().size(), c.answered ? 1u : 0u);
	// Tests the first character: an empty string holds only its terminator, which selects the
	// strict branch where nothing at all may be logged.
	if (*c.log_contains)
		EXPECT_NE(log.text().find(c.log_contains), std::string::npos) << log.text();
	else
		EXPECT_EQ(log.text(), "");
}

// The same kind of message can differ by mode: an array is logged outside websocket mode but
// dropped silently inside it. Controls are looked at in both modes and get no reply even when
// unknown. The what strings become test names, so they must be unique and keep to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
	Messages, ClassificationTest,
	::testing::Values(
		Classification{"inactive_command", {{"meta", {{"command", "get_state"}}}}, false, false,
			       "we are not in WS mode but got JSON: {\"meta\":{\"command\":\"get_state\"}}\n"},
		Classification{"inactive_other", json::array({1, 2}), false, false,
			       "we are not in WS mode but got JSON: [1,2]\n"},
		Classification{"active_command", {{"meta", {{"command", "bogus"}}}}, true, true,
			       "unknown /meta/command bogus\n"},
		Classification{"active_array", json::array({1}), true, false, ""},
		Classification{"active_meta_not_object", {{"meta", 5}}, true, false, ""},
		Classification{"active_meta_empty", {{"meta", json::object()}}, true, false, ""},
		Classification{"active_no_meta", {{"command", "get_state"}}, true, false, ""},
		Classification{"control_wins_over_command",
			       {{"meta", {{"control", "other"}, {"command", "get_state"}}}}, true, false,
			       "unknown control: other\n"},
		Classification{"inactive_control", {{"meta", {{"control", "other"}}}}, false, false,
			       "unknown control: other\n"}),
	[](const ::testing::TestParamInfo<Classification>& info) { return info.param.what; });

TEST(Commands, EveryUnknownCommandAnswers77117WithVsm)
{
	// Both modes are run because the reply reports the mode in its VSM member.
	for (bool offline : {false, true}) {
		DrivenProgram driven;
		driven.start(offline);
		// Two names differ from a plausible command only in case, so matching must be
		// case-sensitive; the last holds both kinds of quote, which must come back unchanged
		// inside the quoted error string.
		const std::vector<std::string> names = {"bogus", "get_State", "teach_Model", "it's \"quoted\""};
		ClogCapture log;
		for (const std::string& name : names)
			driven.send(name);
		std::vector<json> replies = driven.replies.all();
		ASSERT_EQ(replies.size(), names.size());
		for (std::size_t i = 0; i < names.size(); i++) {
			EXPECT_EQ(replies[i], unknown_reply(names[i], offline));
			EXPECT_FALSE(replies[i].contains("param"));
			// The log line carries the bare name, while the reply's errorString puts it in single
			// quotes.
			EXPECT_NE(log.text().find("unknown /meta/command " + names[i] + "\n"), std::string::npos);
		}
		EXPECT_FALSE(driven.program->busy);
	}
}

// What a client sent comes back, and goes to the log, cut to a quote: a
// command name of a megabyte is no command, but its reply (which goes to
// every client) keeps its fields; a function name the program lacks; a
// command that is not a string; a message outside websocket mode.
TEST(Commands, WhatAClientSentIsQuotedCutInRepliesAndLogLines)
{
	const std::string long_text(1'000'000, 'n');
	const std::string quote = std::string(256, 'n') + " ... [1000000 bytes]";
	// The cut keeps 256 characters of the text as sent or dumped and then states the full length.
	// The dumped array opens with a bracket and a quote, leaving 254 letters, and its length is
	// 1000000 + 4. The dumped message has 20 characters before the name, leaving 236 letters, and
	// 3 after it, giving 1000023.
	const struct {
		const char* what;
		json message;
		bool active;
		std::string command, error_string, line;
	} cases[] = {
		{"unknown command", {{"meta", {{"command", long_text}}}}, true, quote,
		 "unknown /meta/command: '" + quote + "'", "unknown /meta/command " + quote + "\n"},
		{"missing function",
		 {{"meta", {{"command", "document"}}}, {"param", {{"function", long_text}}}},
		 true, "document", "invalid function selection: VF missing! No function with name:" + quote, ""},
		{"command not a string", {{"meta", {{"command", json::array({long_text})}}}}, true,
		 "[\"" + std::string(254, 'n') + " ... [1000004 bytes]", "command failed: /meta/command is not a string",
		 " failed: /meta/command is not a string\n"},
		{"not in websocket mode", {{"meta", {{"command", long_text}}}}, false, "", "",
		 "we are not in WS mode but got JSON: {\"meta\":{\"command\":\"" + std::string(236, 'n') +
			 " ... [1000023 bytes]\n"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		DrivenProgram driven;
		if (c.active)
			driven.start(true);
		ClogCapture log;
		driven.program->json_interpreter(c.message);
		const std::vector<json> replies = driven.replies.all();
		// An empty command marks the case that must get no reply; an empty line further down only
		// skips the search for a log line.
		if (c.command.empty()) {
			EXPECT_TRUE(replies.empty());
		} else {
			ASSERT_EQ(replies.size(), 1u);
			EXPECT_EQ(replies[0]["meta"]["command"], c.command);
			EXPECT_EQ(replies[0]["meta"]["errorString"], c.error_string);
		}
		if (!c.line.empty())
			EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text().substr(0, 600);
		// Holds for every case, including the one with no expected line: a megabyte of input must
		// not reach the log by another route.
		EXPECT_LT(log.text().size(), 1024u);
	}
}

TEST(Commands, ACommandThatIsNotAStringAnswersTheGenericErrorAndFreesTheProgram)
{
	DrivenProgram driven;
	driven.start(true);
	ClogCapture log;
	driven.program->json_interpreter({{"meta", {{"command", 42}}}});
	std::vector<json> replies = driven.replies.all();
	ASSERT_EQ(replies.size(), 1u);
	const json& meta = replies[0]["meta"];
	// The number comes back as its JSON text, so the reply's command is still a string.
	EXPECT_EQ(meta["command"], "42");
	EXPECT_EQ(meta["errorId"], 77118);
	EXPECT_EQ(meta["errorString"], "command failed: /meta/command is not a string");
	EXPECT_EQ(meta["VSM"]["offline"], true);
	EXPECT_FALSE(driven.program->busy);
	EXPECT_TRUE(driven.program->mutex.try_lock());
	// The successful try_lock took the mutex, and a mutex must not be destroyed while locked.
	driven.program->mutex.unlock();
}

TEST(Commands, ACommandForAProgramThatWasShutDownIsNotRunAndAnswersAnError)
{
	DrivenProgram driven;
	driven.start(false);
	// Websocket mode stays active, so the command passes the mode check and is answered with the
	// shut-down error rather than merely logged.
	driven.program->shut_down = true;
	driven.send("get_state");
	std::vector<json> replies = driven.replies.all();
	// Nobody holds the program here, so no waiting reply precedes the error.
	ASSERT_EQ(replies.size(), 1u);
	EXPECT_EQ(replies[0]["meta"]["errorId"], 77119);
	EXPECT_EQ(replies[0]["meta"]["errorString"], "vision program was shut down");
	EXPECT_FALSE(driven.program->busy);
}

TEST(Controls, StartOfflineAllocatesTheHostBlocksWithTheDefaultConfiguration)
{
	DrivenProgram driven;
	driven.start(true);
	const ImageProcessingMem& mem = *driven.program->wsmem;
	EXPECT_TRUE(mem.active);
	EXPECT_TRUE(driven.program->offline);
	ASSERT_TRUE(mem.allocated());
	// 6291456 is 6 * 1024 * 1024 bytes, room for the 1280 x 1024 image of 1310720 bytes and the
	// sections before it.
	EXPECT_EQ(mem.input_size, 6291456u);
	EXPECT_EQ(mem.output_size, 16384u);
	const ipsm_acq_config_v100& c = mem.config->v100;
	EXPECT_EQ(c.version, 100);
	EXPECT_EQ(c.multiCapture, 1);
	EXPECT_EQ(c.imageWidth, 1280);
	EXPECT_EQ(c.imageHeight, 1024);
	EXPECT_EQ(c.imageWidthMax, 1280);
	EXPECT_EQ(c.imageHeightMax, 1024);
	// Nine settings that default to zero, checked as one sum; a failure does not tell which one
	// was set.
	EXPECT_EQ(c.skip_image_processing + c.trigger_mode + c.trigger_delay + c.mirrorX + c.mirrorY +
			  c.binning + c.subsampling + c.offsetX + c.offsetY,
		  0);
	// The input directory is laid out: the image behind the port sections.
	auto* directory = reinterpret_cast<IdHeader*>(mem.input.get());
	uint32_t image_length = 0;
	// Must stop the test on null, since the length checked next is only meaningful for a section
	// that was found.
	ASSERT_NE(DataId_find(directory, 1, &image_length), nullptr);
	EXPECT_EQ(image_length, 1280u * 1024u);
	uint32_t inputs_length = 0;
	ASSERT_NE(DataId_find(directory, 2, &inputs_length), nullptr);
	EXPECT_EQ(inputs_length, 1792u);
}

TEST(Controls, StartOnlineAllocatesNothingAndASecondStartChangesNothing)
{
	DrivenProgram driven;
	driven.start(false);
	EXPECT_TRUE(driven.program->wsmem->active);
	EXPECT_FALSE(driven.program->offline);
	EXPECT_FALSE(driven.program->wsmem->allocated());
	// Asks for the other mode on purpose: had the second start taken effect, offline would turn
	// true and the blocks would be allocated.
	driven.start(true);
	EXPECT_FALSE(driven.program->offline);
	EXPECT_FALSE(driven.program->wsmem->allocated());
	EXPECT_TRUE(driven.replies.all().empty());
}

TEST(Controls, StartWithoutABooleanOfflineChangesNothing)
{
	DrivenProgram driven;
	ClogCapture log;
	// A string and a missing member are both refused; there is no default mode.
	driven.program->json_interpreter({{"meta", {{"control", "start websocket mode"}, {"offline", "yes"}}}});
	driven.program->json_interpreter({{"meta", {{"control", "start websocket mode"}}}});
	EXPECT_FALSE(driven.program->wsmem->active);
	EXPECT_NE(log.text().find("json_interpreter: "), std::string::npos);
	// Confirms from the outside that the mode is still off, as an active program would answer.
	driven.send("get_state");
	EXPECT_TRUE(driven.replies.all().empty());
}

// One row per flag setting; either keep flag alone is enough to keep websocket mode and its memory
// through a stop.
struct StopCase {
	const char* what;
	bool keep_wsmem;
	bool keep_buffer;
	bool stays_active;
};

class StopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopTest, EndsWebsocketModeUnlessAKeepFlagHoldsTheMemory)
{
	const StopCase& c = GetParam();
	DrivenProgram driven;
	driven.start(true);
	driven.program->keep_wsmem = c.keep_wsmem;
	driven.program->keep_buffer = c.keep_buffer;
	// Set beforehand so that the check after the stop proves it was cleared, which happens even
	// when a keep flag holds the memory.
	driven.program->image_request = true;
	// Kept only for comparing addresses; after a stop without keep flags it may no longer be
	// dereferenced.
	const char* input = driven.program->wsmem->input.get();
	driven.stop();
	EXPECT_EQ(driven.program->wsmem->active, c.stays_active);
	// Compares two truths: the same input block must remain exactly when the mode stays active.
	EXPECT_EQ(driven.program->wsmem->input.get() == input, c.stays_active);
	EXPECT_FALSE(driven.program->image_request);
	EXPECT_EQ(driven.program->binary_transfer, BinaryTransfer::none);
	ClogCapture log;
	driven.send("get_state");
	EXPECT_EQ(driven.replies.all().size(), c.stays_active ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Flags, StopTest,
			 ::testing::Values(StopCase{"no_keep", false, false, false},
					   StopCase{"keep_wsmem", true, false, true},
					   StopCase{"keep_buffer", false, true, true}),
			 [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.what; });

TEST(Binary, DataThatNothingAnnouncedAnswers77919AndChangesNothing)
{
	DrivenProgram driven;
	driven.start(true);
	ClogCapture log;
	// The explicit length is needed because the data contains a zero byte; without it the string
	// would end after BM.
	driven.program->binary_interpreter(std::string("BM\0\1", 4));
	std::vector<json> replies = driven.replies.all();
	ASSERT_EQ(replies.size(), 1u);
	// The outer parentheses keep the commas inside the braces from being read as separate macro
	// arguments.
	EXPECT_EQ(replies[0], (json{{"meta",
				      {{"VSM", {{"offline", true}, {"version", "5.0.0"}}},
				       {"active", 0},
				       {"command", "<binary>"},
				       {"error", 1},
				       {"errorId", 77919},
				       {"errorSource", 0},
				       {"errorString", "unexpected binary data received"}}}}));
	EXPECT_EQ(log.text(), "binary_interpreter; expectation: none\n");
	EXPECT_EQ(driven.program->binary_transfer, BinaryTransfer::none);
}

} // namespace

// A command's request and reply are freed on a thread of their own, after
// the reply went out; scalars go at once.
TEST(ValueRelease, RequestsAndRepliesAreFreedSoonAfterTheirCommand)
{
	// Polls every 5 ms until the count is zero or the limit has passed. The count is read once
	// more at the end, so a release that finishes right at the deadline still passes.
	const auto freed_within = [](std::chrono::seconds limit) {
		const auto until = std::chrono::steady_clock::now() + limit;
		while (values_to_release() != 0 && std::chrono::steady_clock::now() < until)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		return values_to_release() == 0;
	};
	// The count is shared by the whole process, so leftovers of earlier tests must drain first or
	// the check for zero after the scalar could fail.
	ASSERT_TRUE(freed_within(std::chrono::seconds(10)));
	json scalar = 42;
	release_later(std::move(scalar));
	// Checked without polling: a scalar must never be counted as pending.
	EXPECT_EQ(values_to_release(), 0u);

	DrivenProgram driven;
	driven.start(false);
	// The array parameter gives the request something beyond the bare command to free.
	driven.program->json_interpreter({{"meta", {{"command", "no_such_command"}}}, {"param", json::array({1, 2, 3})}});
	EXPECT_TRUE(driven.replies.await(1)) << "the command was answered";
	EXPECT_TRUE(freed_within(std::chrono::seconds(10)));

	json::array_t many(1000000, json(7));
	// Moved all the way, so the million elements are handed over instead of copied.
	release_later(json(std::move(many)));
	EXPECT_TRUE(freed_within(std::chrono::seconds(30)));
}
