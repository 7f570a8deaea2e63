/*
 * Performs one blocking request with libcurl and gathers status, headers and body in an HttpReply.
 * The callbacks run inside curl_easy_perform, so they can write to locals of httpGet.
 */
#include "http_client.h"

#include <cctype>

#include <curl/curl.h>

#include "wait_until.h"

namespace httpdbtest {

namespace {

struct Sink {
	HttpReply *reply;
	bool keep;
};

size_t onBody(char *p, size_t size, size_t n, void *ud)
{
	auto *sink = static_cast<Sink *>(ud);
	if (sink->keep)
		sink->reply->body.append(p, size * n);
	sink->reply->bodyBytes += size * n;
	// libcurl aborts the transfer if the count returned differs from the one given, so bytes that
	// are not kept are reported as taken too.
	return size * n;
}

size_t onHeader(char *p, size_t size, size_t n, void *ud)
{
	auto *headers = static_cast<std::map<std::string, std::string> *>(ud);
	std::string line(p, size * n);
	auto colon = line.find(':');
	// The status line and the blank line that ends the headers normally have no colon and are
	// passed over.
	if (colon != std::string::npos) {
		std::string name = line.substr(0, colon), value = line.substr(colon + 1);
		for (auto &c : name)
			c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
		value.erase(0, value.find_first_not_of(' '));
		value.erase(value.find_last_not_of("\r\n") + 1);
		(*headers)[name] = value;
	}
	return size * n;
}

}  // namespace

HttpReply httpGet(const std::string &path, const char *method, unsigned port,
		  bool keepBody)
{
	// The static makes the global set-up run once per process, before the first handle exists.
	static bool once = (curl_global_init(CURL_GLOBAL_DEFAULT), true);
	(void)once;
	HttpReply r;
	Sink sink{&r, keepBody};
	CURL *c = curl_easy_init();
	std::string url = "http://127.0.0.1:" + std::to_string(port) + path;

	curl_easy_setopt(c, CURLOPT_URL, url.c_str());
	// This replaces only the method word: for "HEAD" libcurl still treats the exchange as a GET.
	curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
	curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
	curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
	curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
	curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
	// a bound for a server that never answers, far above a busy machine's
	// slowest answer
	curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(e2e::kMustComeMs));
	r.curlCode = curl_easy_perform(c);
	curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
	curl_easy_cleanup(c);
	return r;
}

}  // namespace httpdbtest
