// Test helpers: regions as plain run lists, error codes of calls.
#ifndef HALCON_TEST_UTIL_H
#define HALCON_TEST_UTIL_H

#include <array>
#include <functional>
#include <vector>

#include "HalconCpp.h"

using RunList = std::vector<std::array<long, 3>>;

inline RunList runs_of(const HalconCpp::HRegion& r)
{
	HalconCpp::HTuple row, cb, ce;
	r.GetRegionRuns(&row, &cb, &ce);
	RunList out;
	for (long i = 0; i < row.Length(); i++)
		out.push_back({row[i].L(), cb[i].L(), ce[i].L()});
	return out;
}

// Runs of the rectangle rows r1..r2, columns c1..c2.
inline RunList rect_runs(long r1, long c1, long r2, long c2)
{
	RunList out;
	for (long r = r1; r <= r2; r++)
		out.push_back({r, c1, c2});
	return out;
}

inline HalconCpp::HRegion region_of(const RunList& runs)
{
	HalconCpp::HTuple row, cb, ce;
	for (const auto& x : runs) {
		row.Append(x[0]);
		cb.Append(x[1]);
		ce.Append(x[2]);
	}
	HalconCpp::HRegion r;
	r.GenRegionRuns(row, cb, ce);
	return r;
}

// The HException code that f raises; 0 when it returns.
inline HalconCpp::Hlong code_of(const std::function<void()>& f)
{
	try {
		f();
	} catch (const HalconCpp::HException& e) {
		return e.ErrorCode();
	}
	return 0;
}

#endif
