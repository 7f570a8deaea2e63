// The stop's last step gives the PID namespace 2 s after the last kill, or a
// tenth of ZOQ_STOP_WAIT when that is longer: a stop given more time for a
// loaded machine gives its processes' ends more time too.
#include <stdint.h>

namespace supervisor {
extern "C" {
#include "session.h"
}
} // namespace supervisor

#include <gtest/gtest.h>

namespace {

TEST(SessionStopSteps, TheNamespaceEndsWithinTwoSecondsOrATenthOfTheStopWait)
{
	const struct {
		int stopWait;	// ZOQ_STOP_WAIT, s
		int64_t endUs;
	} cases[] = { { 1, 2000000 }, { 5, 2000000 }, { 20, 2000000 }, { 25, 2500000 },
		      { 60, 6000000 }, { 3600, 360000000 } };
	for (const auto &c : cases) {
		supervisor::session s{};
		s.stop_wait_s = c.stopWait;
		EXPECT_EQ(supervisor::session_end_us(&s), c.endUs) << "ZOQ_STOP_WAIT " << c.stopWait;
	}
}

} // namespace
