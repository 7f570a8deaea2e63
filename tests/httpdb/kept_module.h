// The module at log level 5, with what it logged while it started: for the
// cases on what it makes of the kept state it finds.
#ifndef TESTS_HTTPDB_KEPT_MODULE_H
#define TESTS_HTTPDB_KEPT_MODULE_H

#include "httpdb_fixture.h"

#include <cstdlib>
#include <string>

namespace httpdbtest {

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

	std::string startLog_;
};

}  // namespace httpdbtest

#endif
