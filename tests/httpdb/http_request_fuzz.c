/*
 * Fuzz target: the bytes a client sends to the image server. They reach
 * libmicrohttpd's request parsing and the server's own handlers (method
 * and path, the q argument of /jpg, completion), with a well-formed
 * 64 x 64 image current. Whatever was sent, once the connection has ended
 * the request must have given back the image and the JPEG output buffer
 * it took, and the current image must stay.
 * The input starts with "GET /" more often than not: a first byte with the
 * low bit set puts "GET /" before the rest.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "httpdb_fuzz_server.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const char prefix[] = "GET /";
	uint8_t *req;
	size_t len = 0;

	if (size == 0)
		return 0;
	req = malloc(size + sizeof(prefix));
	if (!req)
		return 0;
	if (data[0] & 1) {
		memcpy(req, prefix, sizeof(prefix) - 1);
		len = sizeof(prefix) - 1;
	}
	memcpy(req + len, data + 1, size - 1);
	len += size - 1;

	fuzzServerReset(fuzzServerAcq, 1);
	fuzzServerExchange(req, len);
	free(req);
	return 0;
}
