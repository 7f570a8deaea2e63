// Per-image cost of the vision runtime, in-process on heap blocks laid out
// as the FPGA's: each image is what vsm_operation does for it (the result
// block's directory, then VisionProgram::perform over both functions of the
// sample program).
//  - "no-op procedures": the sample program with execute procedures that
//    do nothing; the runtime's own overhead per function is the run minus
//    the time of the procedure calls themselves (measured alone, on the
//    same engine, in the same run), divided by the two functions.
//  - "sample program": the real procedures on a 640 x 480 constant-grey
//    image.
// The baseline is a POSIX-queue ping-pong between two processes. The aim:
// at most 50 us of runtime overhead per function per image.
#include <cstdio>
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
#include "vision_function.h"
#include "vision_program.h"

namespace {

namespace fs = boost::filesystem;

constexpr int kWarmup = 50, kRounds = 2000;
constexpr uint16_t kW = 640, kH = 480;
constexpr size_t kResultSize = 4096;

// The sample program in a scratch directory, removed at the end.
class ProgramCopy {
public:
	ProgramCopy()
	{
		path_ = fs::temp_directory_path() / fs::unique_path("zoq-vision-bench-%%%%%%");
		fs::copy(VISION_PROGRAM_FIXTURE, path_, fs::copy_options::recursive);
	}
	~ProgramCopy() { fs::remove_all(path_); }
	std::string path() const { return path_.string(); }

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
	fs::path path_;
};

struct Bench {
	explicit Bench(const std::string& dir)
	{
		std::ostringstream quiet;
		auto* saved = std::clog.rdbuf(quiet.rdbuf());
		vp.reset(new VisionProgram(HalconDebug{}, dir));
		vp->init_vfs(nullptr);
		std::clog.rdbuf(saved);
		vp->set_camera_model(0);
		config.v100.version = IPSM_ACQ_CONFIG_VERSION_100;
		config.v100.multiCapture = 1;
		config.v100.imageWidth = config.v100.imageWidthMax = kW;
		config.v100.imageHeight = config.v100.imageHeightMax = kH;
		const size_t input_size = 512 + 1792 + 2048 + 4 + 1024 + size_t(kW) * kH;
		blocks.allocate(input_size, kResultSize, config);
		char* image_end = blocks.index_input();
		std::memset(image_end - size_t(kW) * kH, 100, size_t(kW) * kH);
		if (vp->set_acq_config(config, input_size, kResultSize) != VSM_ACQ_ACCEPTED) {
			fprintf(stderr, "vision_bench: configuration refused\n");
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

	std::vector<double> images()
	{
		std::vector<double> out;
		for (int k = 0; k < kWarmup + kRounds; k++) {
			auto t0 = bench::Clock::now();
			image();
			if (k >= kWarmup)
				out.push_back(bench::us(t0, bench::Clock::now()));
		}
		return out;
	}

	// The execute procedures of every function, called alone.
	std::vector<double> procedures()
	{
		std::vector<double> out;
		for (int k = 0; k < kWarmup + kRounds; k++) {
			double sum = 0;
			for (auto& entry : vp->functions) {
				const VisionFunction& vf = *entry.second;
				HDevEngineCpp::HDevProcedureCall call(vf.engine().stages(vf.prefix()).at("execute"));
				auto t0 = bench::Clock::now();
				call.Execute();
				sum += bench::us(t0, bench::Clock::now());
			}
			if (k >= kWarmup)
				out.push_back(sum);
		}
		return out;
	}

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

} // namespace

int main()
{
	bench::enterIpcNamespace(ZOQ_IN_IPC_NS);
	printf("vision_bench: in-process, vsm_operation's work per image (result directory and\n"
	       "VisionProgram::perform) over the two functions of the sample program, %u x %u image\n",
	       unsigned(kW), unsigned(kH));
	std::vector<double> base = bench::pingPong(kWarmup, kRounds);

	// One program at a time: procedure names are process-wide, the first
	// library on the engine's path defines them.
	std::vector<double> empty_images, empty_procs, real_images;
	size_t functions = 0;
	unsigned empty_mean = 0, real_mean = 0;
	{
		ProgramCopy noop;
		noop.set_body(SAMPLE_GREY_LIBRARY, "mean_grey_execute",
			      "\nset ErrorId 0\nset MeanGrey 0\nset FunctionProcessingTime 0\n");
		noop.set_body(SAMPLE_BLOB_LIBRARY, "blob_count_execute", "\nset ErrorId 0\nset Count 0\n");
		Bench empty(noop.path());
		empty_images = empty.images();
		empty_procs = empty.procedures();
		functions = empty.vp->functions.size();
		empty_mean = empty.mean_grey();
	}
	{
		ProgramCopy sample;
		Bench real(sample.path());
		real_images = real.images();
		real_mean = real.mean_grey();
	}

	bench::report("POSIX queue ping-pong (baseline)", base);
	bench::report("no-op procedures: one image", empty_images);
	bench::report("no-op procedures: the calls alone", empty_procs);
	const double overhead =
		(bench::percentile(empty_images, 50) - bench::percentile(empty_procs, 50)) / double(functions);
	printf("%-36s median %8.2f us per function per image (aim: at most 50 us)\n", "runtime overhead",
	       overhead);
	bench::report("sample program: one image", real_images);
	printf("%-36s %u (no-op procedures: %u)\n", "MeanGrey of the last image", real_mean, empty_mean);
	bench::ratio(real_images, base);
	return 0;
}
