// The module at log level 5, with what it logged while it started: for the
// cases on what it makes of the kept state it finds and how it keeps it.
#ifndef TESTS_HTTPDB_KEPT_MODULE_H
#define TESTS_HTTPDB_KEPT_MODULE_H

#include "httpdb_fixture.h"
#include "kept_file.h"
#include "wait_until.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace httpdbtest {

// The buffers hold net time 1000 + index from the start.
constexpr uint32_t kNetTime0 = 1000;

class KeptModule : public HttpdbModule {
protected:
	void SetUp() override
	{
		setenv("HTTPDB_TEST_LOG", "1", 1);
		testing::internal::CaptureStderr();
		HttpdbModule::SetUp();
		startLog_ = testing::internal::GetCapturedStderr();
		unsetenv("HTTPDB_TEST_LOG");
	}

	static size_t count(const std::string &text, const std::string &what)
	{
		size_t n = 0;
		for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++)
			n++;
		return n;
	}

	// Waits up to within until the kept file is whole, marking this run,
	// with image index current, its entry done, nothing in flight and the
	// acquisition block the server has, as the server writes it on its
	// own thread.
	bool keptNames(unsigned index, std::chrono::milliseconds within = e2e::kMustCome)
	{
		HttpdbKept k{};
		const bool names = e2e::waitUntil(
			[&] {
				return keptFileWhole(keptPath(), &k) &&
				       k.current == httpdbKeptSlot(index, kNetTime0 + index) &&
				       k.entering == 0;
			},
			within, std::chrono::milliseconds(2));
		if (!names) {
			ADD_FAILURE() << "the file does not name image " << index << " within "
				      << within.count() << " ms";
			return false;
		}
		pthread_mutex_lock(&d_.bufShuf.mutexBufShuf);
		bool acq = std::memcmp(k.acqConfig, d_.acqConfig, sizeof(k.acqConfig)) == 0;
		pthread_mutex_unlock(&d_.bufShuf.mutexBufShuf);
		EXPECT_EQ(k.running, 1u);
		EXPECT_EQ(k.inFlight, 0u);
		EXPECT_TRUE(acq) << "the acquisition block is not kept";
		return true;
	}

	std::string startLog_;
};

}  // namespace httpdbtest

#endif
