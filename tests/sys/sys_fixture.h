// Fixture of the system module's tests: the module's object table over the
// bench's channels, 2 CPUs, a fresh recorder of the privileged calls.
#pragma once

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "module_test_ns.h"
#include "msc_bench.h"

extern "C" {
#include "sys_data.h"
#include "sys_objects.h"
#include "sys_priv_recorder.h"
}

constexpr uint8_t kRead = IPS_MSC_FID_OBJ_STD_R;
constexpr uint8_t kWrite = IPS_MSC_FID_OBJ_STD_W;
// The system objects allow execution with function 15 (permission bit 15).
constexpr uint8_t kExec = 15;

inline void writeFile(const std::string &path, const std::string &text)
{
	std::ofstream f(path, std::ios::trunc);
	ASSERT_TRUE(f.good()) << path;
	f << text;
}

class SysTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_IN_MODULE_TEST_NAMESPACE();
		sysDataReset(3);
		sysData()->cpuCount = 2;
		ASSERT_EQ(initMscObjects(sysData()->mscObj), 0);
		std::memset(sysPrivRecord(), 0, sizeof(SysPrivRecord));
	}

	modtest::Answer call(uint8_t fid, uint8_t oid, const modtest::Payload &p = {})
	{
		return bench.serve(sysData()->mscObj, fid, oid, p);
	}

	modtest::MscBench bench{ "SYS", IPS_MID_SYS };
};
