// A plain HTTP client (libcurl) for the image server's tests, end-to-end
// tests and benchmark: one request on a new connection to 127.0.0.1.
#ifndef TESTS_HTTPDB_HTTP_CLIENT_H
#define TESTS_HTTPDB_HTTP_CLIENT_H

#include <map>
#include <string>

namespace httpdbtest {

struct HttpReply {
	int curlCode = 0;	// CURLE_OK when an answer came
	long status = 0;
	std::string body;	// empty when not kept
	size_t bodyBytes = 0;
	std::map<std::string, std::string> headers;	// lower-case names
};

// keepBody false counts the body without keeping it (benchmarks).
HttpReply httpGet(const std::string &path, const char *method = "GET",
		  unsigned port = 8080, bool keepBody = true);

}  // namespace httpdbtest

#endif
