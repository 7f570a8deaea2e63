#include "shared_camera.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

namespace session {
namespace {

Camera camera;

// Starts the camera before the first test and stops it after the last; a
// failure of either fails the program, and a camera that did not start
// runs no test.
class SharedCameraEnvironment : public ::testing::Environment {
public:
	void SetUp() override
	{
		if (geteuid() != 0)
			GTEST_SKIP() << "the camera session needs root for its namespaces";
		char tmpl[] = "/tmp/zoq-shared-session-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir_ = tmpl;
		camera.start(dir_, {}, false);
	}

	void TearDown() override
	{
		if (camera.process) {
			camera.stop();
			if (::testing::UnitTest::GetInstance()->Failed())
				camera.printLog();
			camera.process.reset();
		}
		std::error_code ec;
		if (!dir_.empty())
			std::filesystem::remove_all(dir_, ec);
	}

private:
	std::string dir_;
};

[[maybe_unused]] ::testing::Environment *const environment =
	::testing::AddGlobalTestEnvironment(new SharedCameraEnvironment);

} // namespace

Camera &sharedCamera()
{
	return camera;
}

void SharedCamera::SetUp()
{
	OwnSessions::SetUp();
	if (IsSkipped() || HasFatalFailure())
		return;
	ASSERT_TRUE(camera.running()) << "the shared camera session has ended (in an earlier "
					 "test, or at its start)";
	std::swap(camera_, camera);
}

void SharedCamera::TearDown()
{
	if (session_) {
		camera_.continueAll();
		EXPECT_TRUE(camera_.running()) << "the test ended the shared camera session";
		std::swap(camera_, camera);
	}
	OwnSessions::TearDown();
}

} // namespace session
