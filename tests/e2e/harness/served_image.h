// The HTTP image server's answer once it serves a given image: polls a path
// (/bmp or /jpg) until its file name carries the image's net time. Header
// only; needs tests/httpdb on the include path for its client.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "http_client.h"
#include "wait_until.h"

namespace e2e {

// The last answer of path; a test failure when it never named netTime.
inline httpdbtest::HttpReply servedImage(uint32_t netTime, const char *path = "/bmp",
					 std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
	const std::string name = "inline; filename=\"" + std::to_string(netTime);
	httpdbtest::HttpReply r;
	if (!waitUntil(
		    [&] {
			    r = httpdbtest::httpGet(path);
			    return r.status == 200 &&
				   r.headers["content-disposition"].rfind(name, 0) == 0;
		    },
		    timeout))
		ADD_FAILURE() << "image " << netTime << " never served on " << path << ": "
			      << r.status << " " << r.body.substr(0, 200);
	return r;
}

} // namespace e2e
