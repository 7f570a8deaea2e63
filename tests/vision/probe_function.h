// A vision function of the tests' own, "probe" (tests/fixtures/procedures/
// probe.procedures.xml), in a program directory written for one test, built
// on its own procedure engine and bound to host blocks laid out as the
// FPGA's: a 64 x 48 image, port inputs Gain (a volatile byte at 0) and
// Level (16 bits at 2), results Status, CycleTime, NetTime and the
// function's outputs Mean (8), Echo (10) and FunctionProcessingTime (12).
//
// The probe's procedures do what the engine's global control variables ask
// (see the library); the fixture resets them, so every test starts with
// stages that succeed.
#ifndef TESTS_VISION_PROBE_FUNCTION_H
#define TESTS_VISION_PROBE_FUNCTION_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "HDevEngineCpp.h"
#include "fpga_data.h"
#include "image_processing_mem.h"
#include "parameter_bank.h"
#include "procedure_engine.h"
#include "program_dir.h"
#include "vision_function.h"
#include "vp_meta.h"

struct ProbeOptions {
	bool wire_echo = true;		// Echo feeds the program output Echo
	bool wire_time = true;		// FunctionProcessingTime feeds Time
	bool roi_element = true;	// the distribution names roi.hobj
	// The procedure library in shared/Probe/ (default: the fixture).
	std::string library;
};

namespace probe {

constexpr int width = 64;
constexpr int height = 48;
constexpr size_t input_size = 5380 + width * height;
constexpr size_t output_size = 1024;
// Offsets in the port-input and result sections.
constexpr size_t gain_at = 0;
constexpr size_t level_at = 2;
constexpr size_t mean_at = 8;
constexpr size_t echo_at = 10;
constexpr size_t time_at = 12;

inline std::string fixture_file(const std::string& name)
{
	return std::string(PROBE_PROCEDURES) + "/" + name;
}

inline std::string read_file(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline HDevEngineCpp::HDevEngine engine()
{
	return HDevEngineCpp::HDevEngine();
}

inline void set_global(const char* name, const HalconCpp::HTuple& value)
{
	engine().SetGlobalCtrlVarTuple(name, value);
}

// The stages the probe's procedures ran since the last reset, blank-separated.
inline std::string trace()
{
	const HalconCpp::HTuple t = engine().GetGlobalCtrlVarTuple("gTrace");
	std::string out;
	for (HalconCpp::Hlong i = 0; i < t.Length(); i++)
		out += (i ? " " : "") + t[i].S().Str();
	return out;
}

inline void reset_globals()
{
	for (const char* stage : {"init", "peek_pv", "set_parameters", "execute", "finalize", "get_offset_roi"}) {
		set_global(("gFail_" + std::string(stage)).c_str(), HalconCpp::HTuple());
		set_global(("gThrow_" + std::string(stage)).c_str(), HalconCpp::HTuple());
	}
	for (const char* name : {"gTrace", "gRoiOut", "gOffsetRoi", "gModelsOut", "gWidgetOut"})
		set_global(name, HalconCpp::HTuple());
}

inline HalconCpp::HTuple rectangle(int row1, int column1, int row2, int column2)
{
	HalconCpp::HTuple t;
	t.Append(row1).Append(column1).Append(row2).Append(column2);
	return t;
}

} // namespace probe

class ProbeProgram : public ProgramDir {
public:
	explicit ProbeProgram(const ProbeOptions& o = {})
	{
		put("VP-config.xml", R"(<?xml version="1.0"?>
<VisionProgram Name="Probe" Version="1.0.0" Compatibility="Kestrel Osprey">
  <Inputs>
    <Variable Name="Gain" Offset="0" PLK="USINT"/>
    <Variable Name="Level" Offset="2" PLK="UINT"/>
  </Inputs>
  <Outputs>
    <Variable Name="Status" Offset="0" PLK="UINT" Role="Status"/>
    <Variable Name="CycleTime" Offset="2" PLK="UINT" Role="CycleTime"/>
    <Variable Name="NetTime" Offset="4" PLK="DINT" Role="NetTime"/>
    <Variable Name="Mean" Offset="8" PLK="UINT"/>
    <Variable Name="Echo" Offset="10" PLK="UINT"/>
    <Variable Name="Time" Offset="12" PLK="UINT"/>
  </Outputs>
  <VisionFunctions>
    <Shared><VisionFunction Type="Probe" Version="1.0.0"/></Shared>
    <Instances>
      <Instance Type="Probe" ExecutionOrder="1" Name="First">
        <Constants Name="constants.bin" Presence="required" FileSize="2"/>
      </Instance>
    </Instances>
  </VisionFunctions>
</VisionProgram>
)");
		std::string wirings = R"(<?xml version="1.0"?>
<VisionProgramWirings><IOCWirings>
  <Wiring SourceType="VP" SourceProperty="Gain" TargetType="VF" TargetInstance="First" TargetProperty="Gain"/>
  <Wiring SourceType="VP" SourceProperty="Level" TargetType="VF" TargetInstance="First" TargetProperty="Level"/>
  <Wiring SourceType="VF" SourceInstance="First" SourceProperty="Mean" TargetType="VP" TargetProperty="Mean"/>
)";
		if (o.wire_echo)
			wirings += R"(  <Wiring SourceType="VF" SourceInstance="First" SourceProperty="Echo" TargetType="VP" TargetProperty="Echo"/>
)";
		if (o.wire_time)
			wirings += R"(  <Wiring SourceType="VF" SourceInstance="First" SourceProperty="FunctionProcessingTime" TargetType="VP" TargetProperty="Time"/>
)";
		put("VP-wirings.xml", wirings + "</IOCWirings></VisionProgramWirings>\n");
		put("shared/Probe/template-config.xml", std::string(R"(<?xml version="1.0"?>
<VisionFunction HALCONPrefix="probe" Compatibility="Kestrel Osprey">
  <Variables>
    <Variable Name="Gain" PLK="USINT" Native="uint8_t" Role="Volatile"/>
    <Variable Name="Level" PLK="UINT" Native="uint16_t" Role="Input"/>
    <Variable Name="Mean" PLK="UINT" Native="uint16_t" Role="Output"/>
    <Variable Name="Echo" PLK="UINT" Native="uint16_t" Role="Output"/>
    <Variable Name="FunctionProcessingTime" PLK="UINT" Native="uint16_t" Role="Output"/>
  </Variables>
  <Constants>
    <Constant Name="Scale" PLK="UINT" Native="uint16_t" Offset="0"/>
  </Constants>
  <Parameters>
    <Parameter Name="MinGrey" PLK="USINT" Native="uint8_t" Offset="0"/>
  </Parameters>
  <Distribution>
    <Shared>
      <ProcedureLibrary Name="probe.procedures.xml"/>
      <SharedLibrary Name="probe_common.procedures.xml"/>
    </Shared>
    <Instance>
      <Constants Type="vision constants" Name="constants.bin"/>
      <Params Type="vision parameters" Name="params.bin"/>
      <Models Type="internal models" Name="models.bin"/>
      <Widget Type="teaching models" Name="widget.bin"/>
)") + (o.roi_element ? "      <ROI Type=\"region of interest\" Name=\"roi.hobj\"/>\n" : "") +
							      R"(    </Instance>
  </Distribution>
</VisionFunction>
)");
		put("shared/Probe/probe.procedures.xml",
		    o.library.empty() ? probe::read_file(probe::fixture_file("probe.procedures.xml")) : o.library);
		put("shared/Probe/probe_common.procedures.xml",
		    probe::read_file(probe::fixture_file("probe_common.procedures.xml")));
		put("instances/1/constants.bin", std::string("\x03\x00", 2));
		put("instances/1/params.bin", std::string("\x07", 1));
	}

	std::string instance(const std::string& name) const { return file("instances/1/" + name); }
};

// The probe program's function, built on its own engine, with host blocks.
class ProbeFunction {
public:
	explicit ProbeFunction(const ProbeOptions& o = {}) : dir(o)
	{
		mem.allocate(probe::input_size, probe::output_size, default_config());
		mem.index_input();
		load();
	}

	// The function anew from the directory as it is now.
	void load()
	{
		vf.reset();
		ClogCapture quiet;
		meta = std::make_unique<VisionProgramMeta>(dir.path());
		vf = std::make_unique<VisionFunction>(engine, *meta->functions.at(1), &variables);
		vf->apply_acq_config(&config);
	}

	// One image run: bound to the blocks, stepped until it waits, unbound.
	void run()
	{
		vf->bind_memory(mem.input_block(), mem.output_block(), vf->acq_config());
		try {
			while (vf->step(0) != 0) {
			}
		} catch (...) {
			vf->detach();
			throw;
		}
		vf->detach();
	}

	char* section(const DataBlock& block, uint16_t id)
	{
		return find_section(block, id).data;
	}
	void set_gain(uint8_t gain) { section(mem.input_block(), DATA_ID_CYCLIC)[probe::gain_at] = char(gain); }
	void set_level(uint16_t level)
	{
		std::memcpy(section(mem.input_block(), DATA_ID_CYCLIC) + probe::level_at, &level, 2);
	}
	void fill_image(uint8_t grey)
	{
		const BlockSection image = find_section(mem.input_block(), DATA_ID_IMAGE);
		std::memset(image.data, grey, image.length);
	}
	uint16_t result16(size_t at)
	{
		uint16_t v;
		std::memcpy(&v, section(mem.output_block(), DATA_ID_RESULTS) + at, 2);
		return v;
	}

	static ipsm_acq_config_versioned default_config()
	{
		ipsm_acq_config_versioned c{};
		c.v100.version = IPSM_ACQ_CONFIG_VERSION_100;
		c.v100.imageWidth = c.v100.imageWidthMax = probe::width;
		c.v100.imageHeight = c.v100.imageHeightMax = probe::height;
		return c;
	}

	ProbeProgram dir;
	ipsm_acq_config_versioned config = default_config();
	std::unique_ptr<VisionProgramMeta> meta;
	ProcedureEngine engine{false, 0, "", false};
	ParameterBank variables{"all VP variables"};
	ImageProcessingMem mem;
	std::unique_ptr<VisionFunction> vf;
};

// Every test of a probe function starts with succeeding stages.
class ProbeTest : public ::testing::Test {
protected:
	ProbeTest() { probe::reset_globals(); }
};

#endif
