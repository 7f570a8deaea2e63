// The broker running against the simulated FPGA, for the broker's own
// end-to-end tests.
#pragma once

#include "camera.h"

class BrokerCamera : public e2e::Camera {
protected:
	void SetUp() override
	{
		Camera::SetUp();
		if (HasFatalFailure())
			return;
		mbr = &startModule("mbr", ZOQ_E2E_MBR, { "5" });
	}
	// A stand-in module whose registration the broker has taken.
	e2e::ChildProcess &startRegistered(const std::string &name, unsigned id)
	{
		e2e::ChildProcess &p = startStandIn(name, id);
		EXPECT_TRUE(mbr->waitForStderr("IPSM " + std::to_string(id) +
					       " has been successfully registered",
					       std::chrono::seconds(5)));
		return p;
	}
	e2e::ChildProcess *mbr = nullptr;
};
