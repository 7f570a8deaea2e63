// A vision function built from its distribution and instance files: the
// libraries it puts on the procedure path, the banks its ports fill, the
// host parameters every function has, its region of interest, and the
// teaching features its procedures offer.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probe_function.h"
#include "throws_text.h"
#include "vf_errors.h"

namespace {

// Keeps the order of the bank, so comparing the result checks the sequence of the parameters as
// well as their names.
std::vector<std::string> names(const ParameterBank& bank)
{
	std::vector<std::string> out;
	for (const auto& p : bank.params())
		out.push_back(p->name());
	return out;
}

// Looks for an exact match among the procedure names the engine reports at the moment of the call,
// so it has to be asked after the build.
bool on_path(const std::string& procedure)
{
	const HalconCpp::HTuple all = probe::engine().GetProcedureNames();
	for (HalconCpp::Hlong i = 0; i < all.Length(); i++)
		if (all[i].S().Str() == procedure)
			return true;
	return false;
}

// A function built from a probe directory on an engine of its own.
class Distribution : public ProbeTest {
protected:
	// Resets the procedure path before each test. Otherwise a library added by an earlier test
	// could make on_path() true for one that this test's build never added.
	Distribution() { probe::engine().SetProcedurePath(nullptr); }

	// Reads the directory anew, so edits must come before the call. The description is kept in a
	// member because the function is made from a reference into it; another call replaces it, so
	// functions of an earlier build should be gone by then.
	std::unique_ptr<VisionFunction> build()
	{
		ClogCapture quiet;
		meta = std::make_unique<VisionProgramMeta>(dir.path());
		return std::make_unique<VisionFunction>(engine, *meta->functions.at(1), &variables);
	}

	// Inserts xml before the closing tag of Distribution/Shared.
	void add_shared(const std::string& xml)
	{
		// The search text includes the indentation and has to match the template exactly. The
		// closing tag is put back behind the insertion, so the method can be called again.
		dir.edit("shared/Probe/template-config.xml", "    </Shared>", xml + "\n    </Shared>");
	}

	// These members outlive the functions that tests hold as locals, which are given the engine
	// and a pointer to the variables bank.
	ProbeProgram dir;
	std::unique_ptr<VisionProgramMeta> meta;
	ProcedureEngine engine{false, 0, "", false};
	ParameterBank variables{"all VP variables"};
};

TEST_F(Distribution, PortsFillTheBanksAndEveryFunctionEndsItsOutputsWithErrorIdAndObjectData)
{
	const auto vf = build();
	EXPECT_EQ(vf->name(), "First");
	EXPECT_EQ(vf->prefix(), "probe");
	EXPECT_EQ(vf->number(), 1);
	EXPECT_EQ(vf->state(), VFStepState::start);
	EXPECT_EQ(vf->inputs().name(), "VF First inputs");
	EXPECT_EQ(vf->volatiles().name(), "VF First volatiles");
	EXPECT_EQ(vf->outputs().name(), "VF First outputs");
	EXPECT_EQ(vf->handles().name(), "VF First handles only");
	EXPECT_EQ(names(vf->inputs()), (std::vector<std::string>{"Level"}));
	EXPECT_EQ(names(vf->volatiles()), (std::vector<std::string>{"Gain"}));
	// Echo and FunctionProcessingTime appear because the default probe program wires them to a
	// consumer. ErrorId and ObjectDataOut follow the configured outputs.
	EXPECT_EQ(names(vf->outputs()),
		  (std::vector<std::string>{"Mean", "Echo", "FunctionProcessingTime", "ErrorId", "ObjectDataOut"}));
	EXPECT_TRUE(vf->handles().params().empty());
	EXPECT_EQ(names(vf->constants()), (std::vector<std::string>{"Scale"}));
	EXPECT_EQ(names(vf->params()), (std::vector<std::string>{"MinGrey"}));
	EXPECT_TRUE(on_path("probe_init"));
	EXPECT_TRUE(on_path("trace_stage"));
}

TEST_F(Distribution, OutputWithoutConsumerGetsNoParameter)
{
	// With both connections off, Echo and FunctionProcessingTime vanish from the bank, while
	// ErrorId and ObjectDataOut remain.
	ProbeOptions none;
	none.wire_echo = false;
	none.wire_time = false;
	ProbeProgram unwired(none);
	ClogCapture quiet;
	VisionProgramMeta m(unwired.path());
	VisionFunction vf(engine, *m.functions.at(1), &variables);
	EXPECT_EQ(names(vf.outputs()), (std::vector<std::string>{"Mean", "ErrorId", "ObjectDataOut"}));
}

TEST_F(Distribution, MissingLibraryPutsNoneOfTheFunctionsLibrariesOnThePath)
{
	// The function's other libraries exist, yet none of their procedures may be found afterwards:
	// one missing file must leave the path without any of them.
	add_shared("      <ProcedureLibrary Name=\"missing.procedures.xml\"/>");
	const std::string missing = dir.path() + "/shared/Probe/missing.procedures.xml";
	EXPECT_TRUE(throws_text<VFMissing>([this] { build(); },
					   "VF missing! VF implementation at " + missing + " does not exist!"));
	EXPECT_FALSE(on_path("probe_init"));
	EXPECT_FALSE(on_path("trace_stage"));
}

TEST_F(Distribution, MissingSharedLibraryIsNamedAsSuch)
{
	add_shared("      <SharedLibrary Name=\"gone.xml\"/>");
	EXPECT_TRUE(throws_text<VFMissing>([this] { build(); }, "VF missing! VF-Lib implementation at " + dir.path() +
									"/shared/Probe/gone.xml does not exist!"));
}

TEST_F(Distribution, LibraryNamingADirectoryPassesTheCheck)
{
	// The check asks whether the name exists and not whether it is a regular file.
	boost::filesystem::create_directories(dir.path() + "/shared/Probe/extras");
	add_shared("      <SharedLibrary Name=\"extras\"/>");
	EXPECT_NO_THROW(build());
}

TEST_F(Distribution, PrefixWithoutProceduresIsRefused)
{
	// The libraries still exist and load, but their procedures start with probe_, so none belongs
	// to the new prefix.
	dir.edit("shared/Probe/template-config.xml", "HALCONPrefix=\"probe\"", "HALCONPrefix=\"nothing\"");
	EXPECT_TRUE(throws_text<VFMissing>([this] { build(); },
					   "VF missing! No procedures found implementing VF prefix nothing!"));
}

TEST_F(Distribution, RegionOfInterestIsReadFromTheInstance)
{
	{
		// The inner block ends this function before the second build() replaces the description it
		// was made from. Without a stored region the refresh still reports success, while the
		// region counts as not valid.
		const auto vf = build();
		EXPECT_EQ(vf->stored_roi()->value()->name, dir.path() + "/instances/1/roi");
		EXPECT_TRUE(vf->stored_roi()->value()->empty());
		EXPECT_FALSE(vf->roi_valid());
		EXPECT_TRUE(vf->roi_refresh());
	}
	// The parameter's name has no extension, but the file on disk is roi.hobj. The rectangle
	// covers rows and columns 2 to 10.
	HalconCpp::HRegion(2.0, 2.0, 10.0, 10.0).WriteRegion((dir.path() + "/instances/1/roi.hobj").c_str());
	const auto vf = build();
	EXPECT_TRUE(vf->roi_valid());
	EXPECT_FALSE(vf->working_roi()->value()->empty());
	EXPECT_NE(vf->stored_roi(), vf->working_roi()) << "two parameters";

	// An image that does not reach the ROI makes it invalid.
	ipsm_acq_config_versioned small = ProbeFunction::default_config();
	// A 2 by 2 image has rows and columns 0 and 1, so it shares no pixel with a region that begins
	// at 2.
	small.v100.imageWidth = small.v100.imageHeight = 2;
	vf->apply_acq_config(&small);
	EXPECT_FALSE(vf->roi_valid());
}

// In bits, 1 stands for teachable and 2 for configurable; text is the same information as it
// appears in the state JSON.
struct FeatureCase {
	const char* name;
	std::vector<std::string> stages;
	int bits;
	const char* text;
};

class Features : public Distribution, public ::testing::WithParamInterface<FeatureCase> {
};

TEST_P(Features, TeachingProceduresOfThePrefixGiveTheFeatureBits)
{
	std::string extra;
	// Each stage becomes a minimal procedure named after the prefix, whose body just sets ErrorId
	// to 0. The features must follow from the presence of the names, since the test runs none of
	// these procedures.
	for (const std::string& stage : GetParam().stages)
		extra += "<procedure name=\"probe_" + stage +
			 "\"><interface><control_output name=\"ErrorId\"/></interface><body>set ErrorId 0</body></procedure>\n";
	dir.edit("shared/Probe/probe.procedures.xml", "</procedure_library>", extra + "</procedure_library>");
	const auto vf = build();
	EXPECT_EQ(vf->features(), GetParam().bits);
	EXPECT_EQ(vf->state_json()["features"], GetParam().text);
}

const std::vector<std::string> model_stages = {"tool_teach_add_models", "tool_teach_remove_models",
					       "tool_teach_get_models", "tool_teach_modify_models"};

// Takes the first list by value, so model_stages stays unchanged for the other cases.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// Bit 1 needs all four model procedures, so leaving out modify gives 0. Bit 2 needs both list
// procedures, so get_lists alone adds nothing. All six give 1 + 2 = 3.
INSTANTIATE_TEST_SUITE_P(
	Distribution, Features,
	::testing::Values(
		FeatureCase{"None", {}, 0, "none"},
		FeatureCase{"ModelsAndOneListProcedure", with(model_stages, {"tool_teach_get_lists"}), 1, "teachable"},
		FeatureCase{"AllSix", with(model_stages, {"tool_teach_get_lists", "tool_teach_add_lists"}), 3,
			    "teachable, configurable"},
		FeatureCase{"ListsOnly", {"tool_teach_get_lists", "tool_teach_add_lists"}, 2, "configurable"},
		FeatureCase{"WithoutModify",
			    {"tool_teach_add_models", "tool_teach_remove_models", "tool_teach_get_models"}, 0, "none"}),
	[](const auto& info) { return std::string(info.param.name); });

} // namespace
