/*
 * Fuzz target: requests as the server's handlers receive them. The input
 * is not sent as it is (the daemon's parser, which carries no coverage,
 * would refuse most of it before a handler runs) but read as fields that
 * always make a well-formed request, and as the state the request meets:
 *
 *   byte 0   method: 0 GET, 1 HEAD, 2 POST, 3 the first field
 *   byte 1   path: 0 /bmp, 1 /jpg, 2 the second field; bit 2: HTTP/1.0
 *   byte 2   bit 0: an image is current; bit 1: the acquisition block
 *            comes from bytes 3..24 instead of the good one
 *   3..24    an acquisition block (used as bit 1 of byte 2 says)
 *   then     fields separated by 0 bytes: [method] [path] query, then
 *            one header line per field ("name: value")
 *
 * Characters that would end a token or a line are left out of a field.
 * Whatever was asked, once the connection has ended the request must have
 * given back the image and the JPEG output buffer it took, and the current
 * image must stay.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "httpdb_fuzz_server.h"

#define STATE_LEN (3 + IPS_ACQ_CONFIG_LEN)

struct request {
	char *text;
	size_t len, cap;
};

static void put(struct request *r, const char *s, size_t n)
{
	if (r->len + n > r->cap)
		n = r->cap - r->len;
	memcpy(r->text + r->len, s, n);
	r->len += n;
}

static void puts0(struct request *r, const char *s)
{
	put(r, s, strlen(s));
}

/* The next field of in, without the characters that end a token (spaces
 * too when token is set) or a line. */
static void putField(struct request *r, const uint8_t **in, const uint8_t *end, int token)
{
	const uint8_t *p = *in;

	for (; p < end && *p; p++) {
		char c = (char)*p;

		if (c == '\r' || c == '\n' || (token && (c == ' ' || c == '\t')))
			continue;
		put(r, &c, 1);
	}
	*in = p < end ? p + 1 : p;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const char *const methods[] = { "GET", "HEAD", "POST" };
	static const char *const paths[] = { "/bmp", "/jpg" };
	const uint8_t *in = data + STATE_LEN, *end = data + size;
	struct request r = { 0 };
	const uint8_t *acq;

	if (size < STATE_LEN)
		return 0;
	r.cap = 2 * size + 64;
	r.text = malloc(r.cap);
	if (!r.text)
		return 0;

	if (data[0] % 4 < 3)
		puts0(&r, methods[data[0] % 4]);
	else
		putField(&r, &in, end, 1);
	puts0(&r, " ");
	if (data[1] % 4 < 2)
		puts0(&r, paths[data[1] % 4]);
	else
		putField(&r, &in, end, 1);
	if (in < end) {
		puts0(&r, "?");
		putField(&r, &in, end, 1);
	}
	puts0(&r, data[1] & 4 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\nHost: camera\r\n");
	while (in < end) {
		putField(&r, &in, end, 0);
		puts0(&r, "\r\n");
	}
	puts0(&r, "\r\n");

	acq = data[2] & 2 ? data + 3 : fuzzServerAcq;
	fuzzServerReset(acq, data[2] & 1);
	fuzzServerExchange((const uint8_t *)r.text, r.len);
	free(r.text);
	return 0;
}
