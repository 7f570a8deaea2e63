// Per-image cost of the vision runtime, in-process on heap blocks laid out
// as the FPGA's: each image is what vsm_operation does for it (the result
// block's directory, then VisionProgram::perform over both functions of the
// sample program).
//  - "no-op procedures": the sample program with execute procedures that
//    do nothing; the runtime's own overhead per function is the run minus
//    the procedures' own execution time (as the procedure runner measures
//    it, on the function's banks bound as perform binds them, in the same
//    run), divided by the two functions.
//  - "sample program": the real procedures on a 640 x 480 constant-grey
//    image, whose own execution time is the baseline of the overhead.
// The baseline of the image time is a POSIX-queue ping-pong between two
// processes. The aim: at most 50 us of runtime overhead per function per
// image.
// Image data copied per image on the road to the procedures: the image
// object the runtime hands them must use the FPGA buffer's pixels in place
// (its pixel pointer is compared with the image section), and every
// allocation of at least one image's size while the no-op program runs is
// counted as a copy of the image (operator new of this program serves the
// runtime and the engine stand-in alike).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "block_binding.h"
#include "parameter_bank.h"
#include "sample_program.h"

namespace {

constexpr int kWarmup = 50, kRounds = 2000;
constexpr uint16_t kW = 640, kH = 480;
constexpr size_t kImageBytes = size_t(kW) * kH;

// Bytes of the allocations of at least one image's size, while counting.
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_image_sized_bytes{0};

void* counted_new(size_t n)
{
	if (n >= kImageBytes && g_counting.load(std::memory_order_relaxed))
		g_image_sized_bytes += n;
	if (void* p = std::malloc(n ? n : 1))
		return p;
	throw std::bad_alloc();
}

} // namespace

void* operator new(size_t n) { return counted_new(n); }
void* operator new[](size_t n) { return counted_new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// Image bytes copied per image: allocations of an image's size while
// images run, and a whole image when the procedures do not see the FPGA
// buffer's own pixels.
double copied_bytes_per_image(bench::ProgramRun& run, bool* in_place)
{
	g_image_sized_bytes = 0;
	g_counting = true;
	for (int k = 0; k < kRounds; k++)
		run.image();
	g_counting = false;
	const BlockSection section = find_section(run.blocks.input_block(), DATA_ID_IMAGE);
	*in_place = true;
	run.bind();
	for (auto& entry : run.vp->functions) {
		ParameterBank* bank = entry.second->input_images_bank();
		auto* image = static_cast<HalconCpp::HImage*>(bank->lookup("Image")->data());
		HalconCpp::HString type;
		HalconCpp::Hlong w, h;
		*in_place = *in_place && image->GetImagePointer1(&type, &w, &h) == section.data;
	}
	run.detach();
	return double(g_image_sized_bytes.load()) / kRounds + (*in_place ? 0.0 : double(kImageBytes));
}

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
	std::vector<double> empty_images, empty_procs, real_images, real_procs;
	size_t functions = 0;
	double copied = 0;
	bool in_place = false;
	unsigned empty_mean = 0, real_mean = 0;
	{
		bench::ProgramCopy noop;
		noop.set_body(SAMPLE_GREY_LIBRARY, "mean_grey_execute",
			      "\nset ErrorId 0\nset MeanGrey 0\nset FunctionProcessingTime 0\n");
		noop.set_body(SAMPLE_BLOB_LIBRARY, "blob_count_execute", "\nset ErrorId 0\nset Count 0\n");
		bench::ProgramRun empty(noop.path(), kW, kH, 100);
		empty_images = empty.images(kWarmup, kRounds);
		empty_procs = empty.procedures(kWarmup, kRounds);
		functions = empty.vp->functions.size();
		copied = copied_bytes_per_image(empty, &in_place);
		empty_mean = empty.mean_grey();
	}
	{
		bench::ProgramCopy sample;
		bench::ProgramRun real(sample.path(), kW, kH, 100);
		real_images = real.images(kWarmup, kRounds);
		real_procs = real.procedures(kWarmup, kRounds);
		real_mean = real.mean_grey();
	}

	bench::report("POSIX queue ping-pong (baseline)", base);
	bench::report("no-op procedures: one image", empty_images);
	bench::report("no-op procedures: their own time", empty_procs);
	const double overhead =
		(bench::percentile(empty_images, 50) - bench::percentile(empty_procs, 50)) / double(functions);
	printf("%-36s median %8.2f us per function per image (aim: at most 50 us)\n", "runtime overhead",
	       overhead);
	bench::report("sample program: one image", real_images);
	printf("%-36s %u (no-op procedures: %u)\n", "MeanGrey of the last image", real_mean, empty_mean);
	bench::ratio(real_images, base);
	bench::report("sample program: procedures' own time", real_procs);
	printf("%-36s %.0f bytes per image (image object on the FPGA buffer: %s)\n",
	       "image data copied", copied, in_place ? "yes" : "no");
	bench::line("runtime_overhead_per_image_median", overhead * double(functions), "us",
		    "sample_procedures_per_image_median", bench::percentile(real_procs, 50));
	bench::line("sample_image_median", bench::percentile(real_images, 50), "us",
		    "queue_ping_pong_median", bench::percentile(base, 50));
	bench::line("image_bytes_copied_per_image", copied, "B", "image_bytes", double(kImageBytes));
	return 0;
}
