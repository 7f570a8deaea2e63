// Run-length region algebra. A canonical run list is sorted by row and
// first column, with runs of one row neither overlapping nor touching;
// every function here takes and returns canonical lists.
#ifndef HALCON_STANDIN_RUNS_H
#define HALCON_STANDIN_RUNS_H

#include <cstdint>
#include <vector>

namespace HalconCpp::detail {

struct Run {
	int32_t row;
	int32_t cb; // first column
	int32_t ce; // last column (inclusive)
	bool operator==(const Run& o) const { return row == o.row && cb == o.cb && ce == o.ce; }
};
using Runs = std::vector<Run>;

// Largest row or column span a generated region may have, and the largest
// coordinate magnitude a region may hold (keeps run arithmetic in range).
constexpr int64_t kMaxExtent = int64_t(1) << 24;
constexpr int64_t kMaxCoord = int64_t(1) << 30;

// Sorts and merges arbitrary runs (ce >= cb) into canonical form.
Runs canonical(Runs runs);
Runs runs_union(const Runs& a, const Runs& b);
Runs runs_intersection(const Runs& a, const Runs& b);
Runs runs_difference(const Runs& a, const Runs& b);
int64_t runs_area(const Runs& r);
bool runs_contain(const Runs& r, int64_t row, int64_t col);
// Connected parts, ordered by their first run; neighborhood 4 or 8.
std::vector<Runs> runs_components(const Runs& r, int neighborhood);
// Background parts that do not reach the outside, connected with the
// neighbourhood opposite to the foreground's.
std::vector<Runs> runs_holes(const Runs& r, int fg_neighborhood);
// Outer border pixels of the first 8-connected part, in order (Moore
// tracing from the top-left pixel); empty for an empty region.
std::vector<Run> runs_border(const Runs& r); // as (row, col, col) points

} // namespace HalconCpp::detail

#endif
