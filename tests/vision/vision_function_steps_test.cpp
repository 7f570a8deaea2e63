// The step machine of a vision function, driven through the probe
// function's stages on host blocks: which stages the first and the later
// images run, how a stage's ErrorId and an engine error stop it, and how it
// ends.
#include <string>

#include <gtest/gtest.h>

#include "block_errors.h"
#include "probe_function.h"
#include "vf_errors.h"

namespace {

using probe::trace;

class StepMachine : public ProbeTest {
protected:
	// A run that starts from an empty trace.
	std::string run_traced()
	{
		probe::set_global("gTrace", HalconCpp::HTuple());
		// When the run throws, nothing is returned, but the global still holds the stages up to
		// the failing one; such tests read trace() themselves afterwards.
		f.run();
		return trace();
	}

	ProbeFunction f;
};

TEST_F(StepMachine, UnboundFunctionGoesFromStartToInitAndWaits)
{
	EXPECT_EQ(f.vf->state(), VFStepState::start);
	// A step returns 1 when another may follow and 0 when the function has to wait. Leaving start
	// needs no memory; init does, so the second step stays there and calls no procedure.
	EXPECT_EQ(f.vf->step(0), 1);
	EXPECT_EQ(f.vf->step(0), 0);
	EXPECT_EQ(f.vf->state(), VFStepState::init);
	EXPECT_EQ(trace(), "");
}

TEST_F(StepMachine, FirstImageInitialisesSetsParametersAndExecutesOnTheBlocks)
{
	f.fill_image(77);
	f.set_gain(5);
	f.set_level(1000);

	EXPECT_EQ(run_traced(), "init set_parameters execute");
	EXPECT_EQ(f.vf->state(), VFStepState::execute);
	EXPECT_EQ(f.result16(probe::mean_at), 77);
	// The probe adds the two values, 1000 + 5, so one output shows that both the plain and the
	// volatile input arrived.
	EXPECT_EQ(f.result16(probe::echo_at), 1005) << "Level from the inputs, Gain handed to set_parameters";
	// Unbound again after the run: the next init would wait.
	EXPECT_EQ(f.vf->volatiles().base(), nullptr);
	EXPECT_EQ(f.vf->input_images_bank(), nullptr);
}

// What changes between the first image and the next, and the stages expected for that next image.
struct LaterImage {
	const char* name;
	bool change_gain;
	bool change_level;
	bool peek;
	const char* stages;
};

class LaterImages : public StepMachine, public ::testing::WithParamInterface<LaterImage> {
};

TEST_P(LaterImages, ExecuteOnlyUnlessAVolatileInputChanged)
{
	const LaterImage& c = GetParam();
	f.set_gain(1);
	f.set_level(10);
	// The first run takes Gain 1 and Level 10 as the known values and ends in execute; the changes
	// below are measured against it.
	run_traced();

	if (c.change_gain)
		f.set_gain(2);
	if (c.change_level)
		f.set_level(20);
	f.vf->set_peek(c.peek);
	EXPECT_EQ(run_traced(), c.stages);
	// With Gain changed this is 10 + 2 = 12, with Level changed 20 + 1 = 21. Level reaches execute
	// directly from the inputs, which is why it needs no set_parameters.
	EXPECT_EQ(f.result16(probe::echo_at), (c.change_level ? 20 : 10) + (c.change_gain ? 2 : 1));
	// The values were taken: the image after executes only.
	EXPECT_EQ(run_traced(), "execute");
}

INSTANTIATE_TEST_SUITE_P(StepMachine, LaterImages,
			 ::testing::Values(LaterImage{"Unchanged", false, false, false, "execute"},
					   LaterImage{"PlainInputChanged", false, true, false, "execute"},
					   LaterImage{"VolatileChanged", true, false, false, "set_parameters execute"},
					   LaterImage{"VolatileChangedUnderPeek", true, false, true,
						      "peek_pv set_parameters execute"}),
			 [](const auto& info) { return std::string(info.param.name); });

TEST_F(StepMachine, FunctionWithoutVolatilesExecutesEveryRunWithoutSetParameters)
{
	// The variable and the wiring that targets it are removed together, since the wiring would
	// otherwise name an input the function no longer has.
	f.dir.edit("shared/Probe/template-config.xml",
		   "<Variable Name=\"Gain\" PLK=\"USINT\" Native=\"uint8_t\" Role=\"Volatile\"/>", "");
	f.dir.edit("VP-wirings.xml",
		   "<Wiring SourceType=\"VP\" SourceProperty=\"Gain\" TargetType=\"VF\" TargetInstance=\"First\" "
		   "TargetProperty=\"Gain\"/>",
		   "");
	f.load();
	ASSERT_TRUE(f.vf->volatiles().params().empty());
	f.set_level(40);
	EXPECT_EQ(run_traced(), "init set_parameters execute");
	// This still writes a byte of the input block, but no volatile parameter covers it any more,
	// so it triggers nothing and the echo stays at Level's 40.
	f.set_gain(8);
	EXPECT_EQ(run_traced(), "execute");
	EXPECT_EQ(run_traced(), "execute");
	EXPECT_EQ(f.result16(probe::echo_at), 40);
}

// A stage made to fail, the state the function keeps, and the traces of the failing run and of the
// run after it.
struct FailingStage {
	const char* stage;
	VFStepState stays_in;
	const char* first_run;
	const char* retry;
};

class FailingStages : public StepMachine, public ::testing::WithParamInterface<FailingStage> {
};

TEST_P(FailingStages, NonZeroErrorIdRaisesVFErrorAndTheStageRunsAgainNextImage)
{
	const FailingStage& c = GetParam();
	// The probe reads one such global per stage and returns it as its ErrorId; gErrorString
	// supplies the text after the number in the message.
	probe::set_global(("gFail_" + std::string(c.stage)).c_str(), 5);
	probe::set_global("gErrorString", "too dark");
	try {
		run_traced();
		FAIL() << "no VFError";
	} catch (const VFError& e) {
		EXPECT_EQ(e.error_id(), 5);
		EXPECT_EQ(e.number(), 1);
		EXPECT_STREQ(e.what(), "VF returned non-zero ErrorId: 5 too dark");
	}
	// The failing stage is the last one in the trace: no later stage runs in the same image.
	EXPECT_EQ(trace(), c.first_run);
	EXPECT_EQ(f.vf->state(), c.stays_in);
	EXPECT_EQ(f.vf->last_error_id(), 5);

	probe::set_global(("gFail_" + std::string(c.stage)).c_str(), 0);
	// The retry starts at the state that was kept. After a refused set_parameters, for example,
	// init is not repeated, because its result still stands.
	EXPECT_EQ(run_traced(), c.retry);
	EXPECT_EQ(f.vf->state(), VFStepState::execute);
}

INSTANTIATE_TEST_SUITE_P(StepMachine, FailingStages,
			 ::testing::Values(FailingStage{"init", VFStepState::init, "init", "init set_parameters execute"},
					   FailingStage{"set_parameters", VFStepState::set_params, "init set_parameters",
							"set_parameters execute"},
					   FailingStage{"execute", VFStepState::execute, "init set_parameters execute",
							"execute"}),
			 [](const auto& info) { return std::string(info.param.stage); });

TEST_F(StepMachine, NegativeErrorIdAlsoStopsTheFunction)
{
	// The check is for non-zero, not for positive, and the sign is kept in last_error_id.
	probe::set_global("gFail_execute", -3);
	EXPECT_THROW(f.run(), VFError);
	EXPECT_EQ(f.vf->last_error_id(), -3);
}

TEST_F(StepMachine, ErrorStringNeverSetReadsAsEmpty)
{
	// The case needs an engine that does not know the global yet. Other tests set it, and tests
	// may share a process, so the names are searched first and the test is skipped when it is
	// there.
	const HalconCpp::HTuple names = probe::engine().GetGlobalCtrlVarNames();
	for (HalconCpp::Hlong i = 0; i < names.Length(); i++)
		if (names[i].S() == "gErrorString")
			GTEST_SKIP() << "another test of this process set gErrorString";
	probe::set_global("gFail_init", 12);
	try {
		f.run();
		FAIL() << "no VFError";
	} catch (const VFError& e) {
		// The blank after the number stays even though no text follows it.
		EXPECT_STREQ(e.what(), "VF returned non-zero ErrorId: 12 ");
	}
}

TEST_F(StepMachine, RefusedVolatilesGoToSetParametersAgainWithTheNextImage)
{
	f.set_gain(1);
	run_traced();
	// The new value is what makes set_parameters run at all, and so gives it the chance to refuse.
	f.set_gain(9);
	probe::set_global("gFail_set_parameters", 7);
	EXPECT_THROW(run_traced(), VFError);
	EXPECT_EQ(trace(), "set_parameters");

	// Gain is 9 as before, yet the procedure refused it: it is offered again.
	probe::set_global("gFail_set_parameters", 0);
	// Comparing Gain with the previous image would find no change here; set_parameters runs
	// because the function stayed in its state after the refusal. Once it succeeds, the next image
	// executes only.
	EXPECT_EQ(run_traced(), "set_parameters execute");
	EXPECT_EQ(f.result16(probe::echo_at), 9);
	EXPECT_EQ(run_traced(), "execute");
}

TEST_F(StepMachine, RepeatedInitReplacesTheExchangeDataInsteadOfAddingOne)
{
	// Init gets as far as its procedure twice, once failing and once not. A second entry with the
	// same name would make later lookups ambiguous, so the handle bank must still hold one.
	probe::set_global("gFail_init", 3);
	EXPECT_THROW(f.run(), VFError);
	probe::set_global("gFail_init", 0);
	f.run();
	ASSERT_EQ(f.vf->handles().params().size(), 1u);
	EXPECT_EQ(f.vf->handles().params()[0]->name(), "ProcedureExchangeData");
}

TEST_F(StepMachine, EngineErrorPassesThroughAndLeavesTheState)
{
	run_traced();
	probe::set_global("gThrow_execute", 1);
	// An exception of the engine itself is not turned into a VFError. The state is kept just as
	// for an ErrorId, so the next image tries execute again.
	EXPECT_THROW(run_traced(), HDevEngineCpp::HDevEngineException);
	EXPECT_EQ(f.vf->state(), VFStepState::execute);
	probe::set_global("gThrow_execute", 0);
	EXPECT_EQ(run_traced(), "execute");
}

TEST_F(StepMachine, StepToExecutePeeksOnTheWayAndClearsThePeekFlag)
{
	// Unlike run(), step_to_execute() leaves binding to the caller, and the blocks stay bound
	// after it.
	f.vf->bind_memory(f.mem.input_block(), f.mem.output_block(), &f.config);
	// It stops on reaching execute without running that stage. The test never calls set_peek;
	// peek_pv is in the trace because the call itself raises the flag, and it has to lower it
	// again.
	EXPECT_EQ(f.vf->step_to_execute(), 1);
	EXPECT_EQ(trace(), "init peek_pv set_parameters");
	EXPECT_FALSE(f.vf->peek());

	probe::set_global("gTrace", HalconCpp::HTuple());
	EXPECT_EQ(f.vf->step_to_execute(), 1) << "already in execute";
	EXPECT_EQ(trace(), "");
}

TEST_F(StepMachine, StepToExecuteStopsWhereInitWaitsAndClearsThePeekFlagOnErrors)
{
	// Nothing is bound yet, so init waits and the call returns 0 instead of looping.
	EXPECT_EQ(f.vf->step_to_execute(), 0);
	EXPECT_EQ(f.vf->state(), VFStepState::init);

	f.vf->bind_memory(f.mem.input_block(), f.mem.output_block(), &f.config);
	probe::set_global("gFail_peek_pv", 4);
	// Init succeeds and peek_pv fails. The flag must be lowered on the way out of the exception
	// too, or later runs would go on peeking.
	EXPECT_THROW(f.vf->step_to_execute(), VFError);
	EXPECT_FALSE(f.vf->peek());
	EXPECT_EQ(f.vf->state(), VFStepState::peek_pv);
}

TEST_F(StepMachine, ShutdownFinalisesARunFunctionAndTheNextStepsEndIt)
{
	ClogCapture log;
	// No procedure has been called in start, so there is nothing to undo and the state does not
	// move.
	f.vf->shutdown();
	EXPECT_EQ(f.vf->state(), VFStepState::start) << "nothing to finalise before the first run";

	f.run();
	f.vf->shutdown();
	EXPECT_EQ(trace(), "init set_parameters execute finalize");
	EXPECT_EQ(f.vf->state(), VFStepState::end);
	// The reference cast throws if the handle is of another type. The entry read below was set by
	// the finalize procedure in the dictionary it shares with the host.
	const auto& exchange = dynamic_cast<HostParameter<HalconCpp::HDict>&>(*f.vf->handles().lookup("ProcedureExchangeData"));
	EXPECT_EQ(exchange.value()->GetDictTuple("finalized"), HalconCpp::HTuple(1));

	// Checked before the third call, so the message can only stem from shutting down a function
	// that has already ended.
	EXPECT_EQ(log.text(), "");
	f.vf->shutdown();
	EXPECT_EQ(log.text(), "unexpected finalized state when shutting down\n");

	// From end one more step leads to unset and returns 0; any step after that is an error.
	EXPECT_EQ(f.vf->step(0), 0);
	EXPECT_EQ(f.vf->state(), VFStepState::unset);
	try {
		f.vf->step(0);
		FAIL() << "stepped in unset";
	} catch (const std::runtime_error& e) {
		EXPECT_STREQ(e.what(), "invalid 'unset' state in VisionFunction::step()");
	}
}

TEST_F(StepMachine, ImageOfZeroWidthFailsEveryRun)
{
	f.config.v100.imageWidth = 0;
	f.config.v100.imageHeight = 480;
	// The second pass shows that the failure does not leave the function in a state where the next
	// image would slip through.
	for (int i = 0; i < 2; i++) {
		try {
			f.run();
			FAIL() << "ran";
		} catch (const std::runtime_error& e) {
			EXPECT_STREQ(e.what(), "Invalid image acquisition configuration; imageWidth=0 imageHeight=480");
		}
	}
	EXPECT_EQ(trace(), "");
}

TEST_F(StepMachine, ImageLargerThanItsSectionIsRefusedAndTheFunctionLeftUnbound)
{
	// One row more than the image section holds, so the block is short by the width in bytes.
	f.config.v100.imageHeight = probe::height + 1;
	try {
		f.run();
		FAIL() << "ran";
	} catch (const SizeMismatch& e) {
		EXPECT_EQ(e.required, uint32_t(probe::width * (probe::height + 1)));
		EXPECT_EQ(e.available, uint32_t(probe::width * probe::height));
	}
	// Null bases show that a refusal during binding undoes what had been attached, so no bank
	// keeps a pointer into the caller's block.
	EXPECT_EQ(f.vf->inputs().base(), nullptr);
	EXPECT_EQ(f.vf->outputs().base(), nullptr);
	EXPECT_EQ(trace(), "");
}

TEST_F(StepMachine, InputBlockWithoutImageSectionRunsWithoutImage)
{
	f.fill_image(200);
	f.set_level(3);
	// The same block, its directory listing the port inputs only.
	IdHeader* directory = reinterpret_cast<IdHeader*>(f.mem.input.get());
	// The directory is emptied and gets one entry back. Level was written before this, so the
	// entry has to name the place where the port inputs already were, or the echo would not be 3.
	IdHeader_init(directory);
	DataId_write(directory, DATA_ID_CYCLIC, 2564, 1792);
	f.run();
	// The block still contains the pixels of value 200, yet the mean is 0: without a directory
	// entry they are not looked at.
	EXPECT_EQ(f.result16(probe::mean_at), 0);
	EXPECT_EQ(f.result16(probe::echo_at), 3);
}

TEST_F(StepMachine, WithoutConfigurationTheFunctionRunsWithoutImage)
{
	// Version 0 marks the configuration as absent. The image section is there and filled, but
	// without a size it cannot be used.
	f.config.v100.version = 0;
	f.fill_image(200);
	f.run();
	EXPECT_EQ(f.result16(probe::mean_at), 0);
}

} // namespace
