// Figures of the procedure engine: the overhead of calling an empty
// procedure, and the mean grey value of a 1280x1024 image computed in a
// procedure against the same operators called directly.
#include "HDevEngineCpp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace HalconCpp;
using HDevEngineCpp::HDevProcedure;
using HDevEngineCpp::HDevProcedureCall;
using Clock = std::chrono::steady_clock;

namespace {

// bench_stage never reads its image or its exchange data, so its time is that of passing
// parameters and not of work on them. With the inputs 10 and 200 used below, Result is 210.
const char library_text[] = R"(<?xml version="1.0"?>
<procedure_library>
  <procedure name="bench_empty">
    <interface/>
    <body></body>
  </procedure>
  <procedure name="bench_stage">
    <interface>
      <iconic_input name="Image"/>
      <control_input name="ProcedureExchangeData"/>
      <control_input name="MinGrey"/>
      <control_input name="MaxGrey"/>
      <control_output name="ErrorId"/>
      <control_output name="Result"/>
    </interface>
    <body><![CDATA[
set ErrorId 0
set Result [expr {[lindex $MinGrey 0] + [lindex $MaxGrey 0]}]
]]></body>
  </procedure>
  <procedure name="bench_mean_grey">
    <interface>
      <iconic_input name="Image"/>
      <control_output name="Mean"/>
      <control_output name="Deviation"/>
    </interface>
    <body><![CDATA[
get_domain $Image Domain
intensity $Domain $Image Mean Deviation
]]></body>
  </procedure>
</procedure_library>
)";

// Both values are in microseconds.
struct Figures {
	double median;
	double p99;
};

// Sorts the caller's vector in place and needs at least one sample, since the indices are taken
// from size(). With 300 samples the median is element 150 and the p99 element 297.
Figures figures(std::vector<double>& us)
{
	std::sort(us.begin(), us.end());
	return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// Microseconds per run of each alternative, over `runs` runs after a
// warm-up; alternatives run by turns so that all see the same machine load.
std::vector<Figures> measure(int runs, const std::vector<std::function<void()>>& alternatives)
{
	std::vector<std::vector<double>> us(alternatives.size());
	// The + 1 gives even a tiny run count one warm-up round; 300 runs get 31.
	for (int i = 0; i < runs / 10 + 1; i++)
		for (const auto& fn : alternatives)
			fn();
	for (int i = 0; i < runs; i++)
		for (size_t a = 0; a < alternatives.size(); a++) {
			auto t0 = Clock::now();
			alternatives[a]();
			// The clock is read before push_back runs, so growth of the vector stays out of the
			// sample.
			us[a].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
		}
	std::vector<Figures> out;
	// Results keep the order of the alternatives; callers pick them by index.
	for (auto& u : us)
		out.push_back(figures(u));
	return out;
}

} // namespace

int main()
{
	// mkstemp writes the final name over the X's, so this must be a writable array.
	char path[] = "/tmp/engine-bench-XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		return 1;
	close(fd);
	// The temporary stream is closed at the end of this statement, so the library is complete on
	// disk before the engine is pointed at it.
	std::ofstream(path) << library_text;

	HDevEngineCpp::HDevEngine engine;
	engine.SetProcedurePath(path);
	HDevProcedure empty("bench_empty"), stage("bench_stage"), mean("bench_mean_grey");

	Figures call = measure(20000, {[&] {
		// The call object is made and destroyed inside the lambda, so both count in the figure
		// along with Execute.
		HDevProcedureCall c = empty.CreateCall();
		c.Execute();
	}})[0];
	std::printf("empty procedure call: median %.2f us, p99 %.2f us\n", call.median, call.p99);

	HImage small("byte", 64, 64);
	HDict exchange;
	Figures staged = measure(20000, {[&] {
		HDevProcedureCall c = stage.CreateCall();
		c.SetInputIconicParamObject("Image", small);
		c.SetInputCtrlParamTuple("ProcedureExchangeData", HTuple(exchange));
		c.SetInputCtrlParamTuple("MinGrey", HTuple(10));
		c.SetInputCtrlParamTuple("MaxGrey", HTuple(200));
		c.Execute();
		// The outputs are fetched and dropped because reading them back is part of what a real
		// call costs.
		c.GetOutputCtrlParamTuple("ErrorId");
		c.GetOutputCtrlParamTuple("Result");
	}})[0];
	std::printf("stage-like call (1 image, 3 inputs, 2 outputs): median %.2f us, p99 %.2f us\n",
		    staged.median, staged.p99);

	const long w = 1280, h = 1024;
	std::vector<unsigned char> pixels(static_cast<size_t>(w * h));
	// The cast keeps the low 8 bits: i = 32 gives 224 ^ 1 = 225.
	for (size_t i = 0; i < pixels.size(); i++)
		pixels[i] = static_cast<unsigned char>((i * 7) ^ (i >> 5));
	HImage image;
	// The image refers to this memory without copying it, so pixels must neither be resized nor go
	// away while image is in use.
	image.GenImage1Extern("byte", w, h, pixels.data());

	// Each alternative leaves the mean of its last run here, for the printout and the exit status.
	double in_procedure = 0, direct = 0;
	std::vector<Figures> pair = measure(
		300,
		{[&] {
			HDevProcedureCall c = mean.CreateCall();
			c.SetInputIconicParamObject("Image", image);
			c.Execute();
			in_procedure = c.GetOutputCtrlParamTuple("Mean")[0].D();
		},
		[&] {
			double deviation;
			// The deviation is unused, but Intensity computes it on both routes, which keeps the
			// work equal.
			direct = image.Intensity(image.GetDomain(), &deviation);
		}});
	const Figures& proc = pair[0];
	const Figures& cpp = pair[1];
	std::printf("mean grey 1280x1024 in a procedure: median %.1f us, p99 %.1f us (mean %.3f)\n",
		    proc.median, proc.p99, in_procedure);
	std::printf("mean grey 1280x1024 called directly: median %.1f us, p99 %.1f us (mean %.3f)\n",
		    cpp.median, cpp.p99, direct);
	std::printf("ratio procedure/direct (medians): %.3f\n", proc.median / cpp.median);

	engine.SetProcedurePath(nullptr);
	unlink(path);
	// The comparison is exact on purpose of equality: both routes apply the same operator to the
	// same pixels, so a difference in even the last bit gives exit status 1.
	return in_procedure == direct ? 0 : 1;
}
