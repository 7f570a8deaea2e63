// One camera session shared by the tests of a program that only need it
// running and leave it as they found it: started once before the first test
// and stopped once after the last, with the checks of a clean stop. Starting
// and stopping a sanitized camera takes far longer than most such tests.
#pragma once

#include "session_fixture.h"

namespace session {

// The camera of this program's tests; not running when it could not start.
Camera &sharedCamera();

// A test on the shared camera, with what CameraSession offers (the camera
// is lent to the test for its run); it fails at once when an earlier test
// left the camera ended, and lets go on what it stopped.
class SharedCamera : public CameraSession {
protected:
	void SetUp() override;
	void TearDown() override;
};

} // namespace session
