// The sample vision program run in-process as vsm_operation runs it, on
// heap blocks laid out as the FPGA's with a constant-grey image: each image
// is the result block's directory, then VisionProgram::perform over every
// function; the execute procedures can also be timed alone, on the same
// engine. Needs VISION_PROGRAM_FIXTURE (the sample program's directory).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <pugixml.hpp>

#include "HDevEngineCpp.h"
#include "bench_stats.h"
#include "fpga_data.h"
#include "image_processing_mem.h"
#include "parameter_bank_group.h"
#include "procedure_runner.h"
#include "vision_function.h"
#include "vision_program.h"

namespace bench {

// The sample program in a scratch directory, removed at the end.
class ProgramCopy {
public:
	ProgramCopy()
	{
		namespace fs = boost::filesystem;
		path_ = fs::temp_directory_path() / fs::unique_path("zoq-vision-bench-%%%%%%");
		fs::copy(VISION_PROGRAM_FIXTURE, path_, fs::copy_options::recursive);
	}
	~ProgramCopy() { boost::filesystem::remove_all(path_); }
	ProgramCopy(const ProgramCopy&) = delete;
	ProgramCopy& operator=(const ProgramCopy&) = delete;
	std::string path() const { return path_.string(); }

	// Replaces the body of a procedure of one of the program's libraries.
	void set_body(const char* library, const char* procedure, const char* body) const
	{
		const std::string file = (path_ / library).string();
		pugi::xml_document doc;
		doc.load_file(file.c_str());
		pugi::xml_node node =
			doc.select_node(("/procedure_library/procedure[@name='" + std::string(procedure) + "']/body").c_str())
				.node();
		while (node.first_child())
			node.remove_child(node.first_child());
		node.append_child(pugi::node_cdata).set_value(body);
		doc.save_file(file.c_str());
	}

private:
	boost::filesystem::path path_;
};

class ProgramRun {
public:
	static constexpr size_t kResultSize = 4096;

	ProgramRun(const std::string& dir, uint16_t width, uint16_t height, uint8_t grey)
	{
		std::ostringstream quiet;
		auto* saved = std::clog.rdbuf(quiet.rdbuf());
		vp.reset(new VisionProgram(HalconDebug{}, dir));
		vp->init_vfs(nullptr);
		std::clog.rdbuf(saved);
		vp->set_camera_model(0);
		config.v100.version = IPSM_ACQ_CONFIG_VERSION_100;
		config.v100.multiCapture = 1;
		config.v100.imageWidth = config.v100.imageWidthMax = width;
		config.v100.imageHeight = config.v100.imageHeightMax = height;
		const size_t pixels = size_t(width) * height;
		const size_t input_size = 512 + 1792 + 2048 + 4 + 1024 + pixels;
		blocks.allocate(input_size, kResultSize, config);
		char* image_end = blocks.index_input();
		std::memset(image_end - pixels, grey, pixels);
		if (vp->set_acq_config(config, input_size, kResultSize) != VSM_ACQ_ACCEPTED) {
			fprintf(stderr, "sample program: configuration refused\n");
			exit(1);
		}
	}

	// One image as vsm_operation runs it.
	void image()
	{
		vp->init_result_block(blocks.output.get(), kResultSize, true);
		vp->perform(blocks.input.get(), blocks.input_size, blocks.output.get(), kResultSize, &config,
			    boost::none);
	}

	std::vector<double> images(int warmup, int rounds)
	{
		std::vector<double> out;
		for (int k = 0; k < warmup + rounds; k++) {
			auto t0 = Clock::now();
			image();
			if (k >= warmup)
				out.push_back(us(t0, Clock::now()));
		}
		return out;
	}

	// Every function's banks bound to the blocks as perform binds them
	// (after one image, which writes the result directory).
	void bind()
	{
		image();
		for (auto& entry : vp->functions)
			entry.second->bind_memory(blocks.input_block(), blocks.output_block(), &config);
	}
	void detach()
	{
		for (auto& entry : vp->functions)
			entry.second->detach();
	}

	// The execute procedures of every function on the bound banks, as
	// perform hands them over; per image the sum of their own execution
	// times as the procedure runner measures them (whole microseconds).
	std::vector<double> procedures(int warmup, int rounds)
	{
		std::vector<double> out;
		bind();
		for (int k = 0; k < warmup + rounds; k++) {
			double sum = 0;
			for (auto& entry : vp->functions) {
				VisionFunction& vf = *entry.second;
				ProcedureRunner runner(vf.engine(), vf.prefix(), "execute");
				ParameterBankGroup inputs("exec inputs", {&vf.handles(), &vf.inputs()});
				sum += runner.run(vf.input_images_bank(), nullptr, &inputs, &vf.outputs());
			}
			if (k >= warmup)
				out.push_back(sum);
		}
		detach();
		return out;
	}

	// MeanGrey of the last result block.
	unsigned mean_grey() const
	{
		uint16_t v;
		std::memcpy(&v, blocks.output.get() + 512 + 8, 2);
		return v;
	}

	ipsm_acq_config_versioned config{};
	ImageProcessingMem blocks;
	std::unique_ptr<VisionProgram> vp;
};

} // namespace bench
