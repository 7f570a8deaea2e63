// The sample vision program: its description loads, every function has the
// procedures of every stage and they pass the engine's check, and the
// variants the other tests use differ where they should.
#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "HDevEngineCpp.h"
#include "program_dir.h"
#include "sample_program.h"
#include "vp_meta.h"

namespace {

std::unique_ptr<VisionProgramMeta> load(const SampleProgram& dir)
{
	// Declared before the return so that it is still alive while the constructor below reads the
	// description, and is gone once the caller has the result.
	ClogCapture quiet;
	return std::make_unique<VisionProgramMeta>(dir.path());
}

// Goes from name to index to port. Both lookups use at(), so an unknown name throws and fails the
// test instead of reading a wrong port. The reference is good only as long as io keeps its ports.
const IOPort& output(const HasIO& io, const std::string& name)
{
	return *io.output_ports.at(io.output_index.at(name));
}

TEST(SampleProgram, DescriptionLoadsWithTwoFunctionsAndItsSpecialOutputs)
{
	SampleProgram dir;
	const auto meta = load(dir);
	EXPECT_EQ(meta->name, "Sample");
	EXPECT_EQ(meta->compatibility, (std::set<CameraModel>{CameraModel::Kestrel, CameraModel::Osprey}));
	// Fatal, since the lookups that follow need both entries. Functions are keyed from 1, not 0.
	ASSERT_EQ(meta->functions.size(), 2u);
	const VisionFunctionMeta& grey = *meta->functions.at(1);
	const VisionFunctionMeta& blobs = *meta->functions.at(2);
	EXPECT_EQ(grey.instance_name, "Grey");
	EXPECT_EQ(grey.halcon_prefix, "mean_grey");
	EXPECT_FALSE(grey.execution_roi);
	EXPECT_EQ(blobs.instance_name, "Blobs");
	EXPECT_EQ(blobs.halcon_prefix, "blob_count");
	EXPECT_TRUE(blobs.execution_roi);
	EXPECT_EQ(blobs.calculator.symbols.at("MinArea"), 4);

	// The outputs lie end to end in this order, each offset being the one before plus its size:
	// CycleTime 2 + 2 gives NetTime 4, and 4 + 4 gives MeanGrey 8. The last ends at byte 14.
	const struct {
		const char* name;
		IORole role;
		uint32_t offset, size;
	} outputs[] = {
		{"Status", IORole::Status, 0, 2},	   {"CycleTime", IORole::CycleTime, 2, 2},
		{"NetTime", IORole::NetTime, 4, 4},	   {"MeanGrey", IORole::Output, 8, 2},
		{"Count", IORole::Output, 10, 2},	   {"ProcessingTime", IORole::Output, 12, 2},
	};
	for (const auto& o : outputs) {
		const IOPort& port = output(*meta, o.name);
		EXPECT_EQ(port.role(), o.role) << o.name;
		EXPECT_EQ(port.offset(), o.offset) << o.name;
		EXPECT_EQ(port.byte_size(), o.size) << o.name;
	}
	// the functions write where the program's outputs lie
	EXPECT_EQ(output(grey, "MeanGrey").offset(), 8u);
	// The names differ here: offset 12 is what the program calls ProcessingTime.
	EXPECT_EQ(output(grey, "FunctionProcessingTime").offset(), 12u);
	EXPECT_EQ(output(blobs, "Count").offset(), 10u);
	EXPECT_EQ(grey.output_use.at("FunctionProcessingTime"), 1);
}

TEST(SampleProgram, EveryFunctionHasEveryStageAndItsProceduresPassTheEngineCheck)
{
	SampleProgram dir;
	HDevEngineCpp::HDevEngine engine;
	// Procedures are later found by name alone, without this engine object, so the paths are
	// shared state: paths left by another test must not supply them.
	engine.SetProcedurePath(nullptr);
	engine.AddProcedurePath(dir.file(SampleProgram::grey_library).c_str());
	engine.AddProcedurePath(dir.file(SampleProgram::blob_library).c_str());
	const HalconCpp::HTuple names = engine.GetProcedureNames();
	std::vector<std::string> found;
	for (HalconCpp::Hlong i = 0; i < names.Length(); i++)
		found.push_back(names[i].S().Text());
	// Two prefixes by six stages make twelve names, such as mean_grey_init.
	for (const std::string prefix : {"mean_grey", "blob_count"})
		for (const std::string stage :
		     {"init", "peek_pv", "set_parameters", "execute", "finalize", "get_offset_roi"}) {
			const std::string name = prefix + "_" + stage;
			EXPECT_NE(std::find(found.begin(), found.end(), name), found.end()) << name;
		}
	// Goes over whatever the libraries hold, so helper procedures beyond the twelve are compiled
	// too.
	for (const std::string& name : found) {
		HDevEngineCpp::HDevProcedure procedure(name.c_str());
		EXPECT_TRUE(procedure.CompileUsedProcedures()) << name;
	}
	// Leaves no path into this test's scratch copy for later tests.
	engine.SetProcedurePath(nullptr);
}

TEST(SampleProgram, VariantsChangeOnlyWhatTheyName)
{
	SampleProgram incompatible(SampleVariant::osprey_only);
	const auto meta = load(incompatible);
	EXPECT_EQ(meta->functions.at(2)->compatibility, std::set<CameraModel>{CameraModel::Osprey});
	EXPECT_EQ(meta->functions.at(1)->compatibility,
		  (std::set<CameraModel>{CameraModel::Kestrel, CameraModel::Osprey}));

	SampleProgram failing(SampleVariant::execute_error_10001);
	EXPECT_NE(failing.read(SampleProgram::blob_library).find("set ErrorId 10001"), std::string::npos);
	// Compared with a fresh plain copy, as set_body saves only the library it is given.
	EXPECT_EQ(failing.read(SampleProgram::grey_library), SampleProgram().read(SampleProgram::grey_library));
}

} // namespace
