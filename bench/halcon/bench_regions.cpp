// Timing figures of the region operators against plain loops over pixels:
// threshold + connection + area on a 1280 x 1024 image with a few hundred
// blobs, and set operations on two large regions. Prints medians.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "HalconCpp.h"

using namespace HalconCpp;

namespace {

// With an odd RUNS the median is a real middle sample, t[10] of 21.
constexpr int W = 1280, H = 1024, RUNS = 21;

// Assigning the result is part of the time taken, and f's last result stays in the caller's
// variables, which main prints afterwards.
double median_ms(const std::function<void()>& f)
{
	std::vector<double> t;
	for (int i = 0; i < RUNS; i++) {
		auto a = std::chrono::steady_clock::now();
		f();
		auto b = std::chrono::steady_clock::now();
		t.push_back(std::chrono::duration<double, std::milli>(b - a).count());
	}
	std::sort(t.begin(), t.end());
	return t[t.size() / 2];
}

// Background around 20 with noise, 20 x 16 = 320 discs of 200.
std::vector<uint8_t> blob_image()
{
	std::vector<uint8_t> px(size_t(W) * H);
	uint32_t seed = 12345;
	for (auto& p : px) {
		// Unsigned arithmetic wraps by definition, and the seed is fixed, so each run of the
		// program sees the same noise.
		seed = seed * 1103515245u + 12345u;
		// Gives 10 to 29, well below the threshold of 128 used in main.
		p = uint8_t(10 + (seed >> 16) % 20);
	}
	for (int by = 0; by < 16; by++)
		for (int bx = 0; bx < 20; bx++) {
			// Each disc sits in the middle of its own 64 x 64 cell. The radius runs from 6 to 27
			// (bx = 3, by = 0 gives 6 + 21), less than the 32 to the cell's edge, so discs never
			// touch and connection finds 320 parts.
			int cy = by * 64 + 32, cx = bx * 64 + 32, rad = 6 + (bx * 7 + by * 3) % 22;
			for (int y = cy - rad; y <= cy + rad; y++)
				for (int x = cx - rad; x <= cx + rad; x++)
					if ((y - cy) * (y - cy) + (x - cx) * (x - cx) <= rad * rad)
						px[size_t(y) * W + x] = 200;
		}
	return px;
}

// Diagonal stripes: many runs per row.
HRegion stripes(int shift, std::vector<uint8_t>* mask)
{
	// The region and the mask are filled from the same runs, so operators and plain loops work on
	// equal input.
	HTuple rows, cb, ce;
	mask->assign(size_t(W) * H, 0);
	for (int r = 0; r < H; r++) {
		// Start of the row's first stripe; it moves one column right every two rows.
		int c = (r / 2 + shift) % 16;
		for (; c < W; c += 16) {
			// The end column is inclusive: stripes are 8 wide with gaps of 8, cut at the right
			// border. That makes 80 runs per row, 81920 in all.
			int e = std::min(W - 1, c + 7);
			rows.Append(r);
			cb.Append(c);
			ce.Append(e);
			// The + 1 turns the inclusive end column into the exclusive end std::fill expects.
			std::fill(mask->begin() + size_t(r) * W + c, mask->begin() + size_t(r) * W + e + 1, 1);
		}
	}
	HRegion reg;
	reg.GenRegionRuns(rows, cb, ce);
	return reg;
}

} // namespace

int main()
{
	std::vector<uint8_t> px = blob_image();
	HImage img;
	// px is used in place, not copied, so it has to outlive img.
	img.GenImage1Extern("byte", W, H, px.data());

	HRegion bright, parts;
	HTuple area;
	double t_thr = median_ms([&] { bright = img.Threshold(128, 255); });
	double t_conn = median_ms([&] { parts = bright.Connection(); });
	double t_area = median_ms([&] { area = parts.Area(); });
	double t_all = median_ms([&] { area = img.Threshold(128, 255).Connection().Area(); });
	// Storing the counts in a volatile keeps the optimiser from removing the loops being timed.
	volatile long sink = 0;
	double t_loop = median_ms([&] {
		long n = 0;
		for (size_t i = 0; i < px.size(); i++)
			n += px[i] >= 128;
		sink = n;
	});
	// The parts are disjoint and cover the thresholded region, so this sum should equal the plain
	// loop's count.
	long total = 0;
	for (Hlong i = 0; i < area.Length(); i++)
		total += area[i].L();
	std::printf("image %dx%d, %ld blobs, %ld bright pixels (plain loop counted %ld)\n", W, H,
		    long(parts.CountObj()), total, long(sink));
	std::printf("threshold            median %8.3f ms\n", t_thr);
	std::printf("connection           median %8.3f ms\n", t_conn);
	std::printf("area                 median %8.3f ms\n", t_area);
	std::printf("threshold+conn+area  median %8.3f ms\n", t_all);
	std::printf("plain C count loop   median %8.3f ms  (threshold / loop = %.2f)\n", t_loop, t_thr / t_loop);

	std::vector<uint8_t> ma, mb, out(size_t(W) * H);
	// Shifted by 5, the stripes overlap in 3 of every 16 columns: in row 0, columns 0 to 7 and 5
	// to 12 share 5 to 7.
	HRegion a = stripes(0, &ma), b = stripes(5, &mb);
	HTuple ra, rb, rc;
	a.GetRegionRuns(&ra, &rb, &rc);
	std::printf("\nset operations on two %dx%d striped regions of %ld runs each\n", W, H, long(ra.Length()));
	HRegion r;
	double t_int = median_ms([&] { r = a.Intersection(b); });
	// Taken now because the union below overwrites r.
	long int_area = r.Area()[0].L();
	double t_uni = median_ms([&] { r = a.Union2(b); });
	double t_dif = median_ms([&] { r = a.Difference(b); });
	double t_mask = median_ms([&] {
		long n = 0;
		for (size_t i = 0; i < out.size(); i++) {
			// The masks hold only 0 and 1, so the sum of the ANDed bytes is the intersection's
			// area, printed beside the operator's.
			out[i] = ma[i] & mb[i];
			n += out[i];
		}
		sink = n;
	});
	std::printf("intersection         median %8.3f ms  (area %ld, mask loop %ld)\n", t_int, int_area, long(sink));
	std::printf("union2               median %8.3f ms\n", t_uni);
	std::printf("difference           median %8.3f ms\n", t_dif);
	std::printf("plain C mask AND     median %8.3f ms  (intersection / loop = %.2f)\n", t_mask, t_int / t_mask);
	return 0;
}
