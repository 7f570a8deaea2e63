// Round trips of the simulator's control socket: a request that only reads
// a register, the harness's own share of every figure taken through it.
#pragma once

#include <cstdio>
#include <vector>

#include "bench_stats.h"

extern "C" {
#include "zoq_fpga_client.h"
#include "zoq_pcie_drv_ioctl.h"
}

namespace bench {

inline std::vector<double> controlRoundTrips(int ctl, int warmup, int rounds)
{
	std::vector<double> out;
	uint32_t v;

	for (int k = 0; k < warmup + rounds; k++) {
		auto t0 = Clock::now();
		if (zfcRegRead(ctl, ZPD_REG_CPU_CTRL, &v) != 0) {
			fprintf(stderr, "control request failed\n");
			return {};
		}
		if (k >= warmup)
			out.push_back(us(t0, Clock::now()));
	}
	return out;
}

} // namespace bench
