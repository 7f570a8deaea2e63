/*
 * Semantic versions.  Kept free of the rest of the module library so that
 * the semantic-version Tcl extension can compile this file into itself.
 */
#define _POSIX_C_SOURCE 200809L

#include "semver.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char semver_alphabet[] =
	"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-+";

/* Longest number text accepted in one part. */
#define SEMVER_MAX_NUMBER_LEN 50

static int in_alphabet(char c)
{
	return c != '\0' && strchr(semver_alphabet, c) != NULL;
}

int semver_is_valid(const char *text)
{
	size_t i;

	if (!text)
		return 0;
	for (i = 0; text[i] != '\0'; i++) {
		if (i + 1 >= SEMVER_MAX_TEXT || !in_alphabet(text[i]))
			return 0;
	}
	return 1;
}

/* One decimal part of len characters; an empty part is 0, an overlong
 * value is the largest int. */
static int parse_number(const char *s, size_t len, int *out)
{
	long long value = 0;
	size_t i;

	if (len > SEMVER_MAX_NUMBER_LEN)
		return -1;
	for (i = 0; i < len; i++) {
		if (s[i] < '0' || s[i] > '9')
			return -1;
		if (value <= INT_MAX)
			value = value * 10 + (s[i] - '0');
	}
	*out = value > INT_MAX ? INT_MAX : (int)value;
	return 0;
}

int semver_parse_version(const char *text, semver_t *ver)
{
	int numbers[3] = { ver->major, ver->minor, ver->patch };
	const char *p = text;
	int part;

	if (!text)
		return 0;
	/* Three stored parts and a fourth that is only checked; anything after
	 * a fourth "." is ignored. */
	for (part = 0; part < 4; part++) {
		size_t len = strcspn(p, ".");
		int value;

		if (parse_number(p, len, &value))
			return -1;
		if (part < 3)
			numbers[part] = value;
		if (p[len] != '.')
			break;
		p += len + 1;
	}
	ver->major = numbers[0];
	ver->minor = numbers[1];
	ver->patch = numbers[2];
	return 0;
}

/* Splits text at the first sep: the tail becomes a new string in *tail
 * (NULL without sep) and text ends before sep. */
static int split_off(char *text, char sep, char **tail)
{
	char *at = strchr(text, sep);

	*tail = NULL;
	if (!at)
		return 0;
	*at = '\0';
	*tail = strdup(at + 1);
	return *tail ? 0 : -1;
}

int semver_parse(const char *text, semver_t *ver)
{
	char *copy;
	int rc = -1;

	if (!semver_is_valid(text))
		return -1;
	copy = strdup(text);
	if (!copy)
		return -1;
	/* "+" first, so a "-" inside the metadata stays there. */
	if (split_off(copy, '+', &ver->metadata))
		goto out;
	if (split_off(copy, '-', &ver->prerelease))
		goto out;
	rc = semver_parse_version(copy, ver);
out:
	free(copy);
	return rc;
}

int semver_clean(char *text)
{
	char *src, *dst;

	if (!text || strlen(text) >= SEMVER_MAX_TEXT)
		return -1;
	for (src = dst = text; *src != '\0'; src++) {
		if (in_alphabet(*src))
			*dst++ = *src;
	}
	*dst = '\0';
	return 0;
}

void semver_free(semver_t *ver)
{
	if (!ver)
		return;
	free(ver->metadata);
	ver->metadata = NULL;
	free(ver->prerelease);
	ver->prerelease = NULL;
}

static int sign_of(long long d)
{
	return d < 0 ? -1 : d > 0 ? 1 : 0;
}

int semver_compare_version(semver_t x, semver_t y)
{
	if (x.major != y.major)
		return sign_of((long long)x.major - y.major);
	if (x.minor != y.minor)
		return sign_of((long long)x.minor - y.minor);
	return sign_of((long long)x.patch - y.patch);
}

/* An identifier of len characters is numeric when a signed decimal
 * conversion consumes it whole; the empty identifier is 0. */
static int numeric_identifier(const char *s, size_t len, long *value)
{
	char *end;

	*value = strtol(s, &end, 10);
	if (end == s) {
		*value = 0;
		return len == 0;
	}
	return end == s + len;
}

static int compare_identifier(const char *x, size_t xl, const char *y, size_t yl)
{
	long xv, yv;
	int xnum = numeric_identifier(x, xl, &xv);
	int ynum = numeric_identifier(y, yl, &yv);
	int c;

	if (xnum && ynum)
		return sign_of((long long)xv - yv);
	if (xnum != ynum)
		return xnum ? -1 : 1;
	c = memcmp(x, y, xl < yl ? xl : yl);
	if (c)
		return c < 0 ? -1 : 1;
	return sign_of((long long)xl - (long long)yl);
}

int semver_compare_prerelease(semver_t x, semver_t y)
{
	const char *a = x.prerelease, *b = y.prerelease;

	/* A version with a prerelease precedes the same version without. */
	if (!a && !b)
		return 0;
	if (!b)
		return -1;
	if (!a)
		return 1;
	for (;;) {
		size_t al = strcspn(a, "."), bl = strcspn(b, ".");
		int c = compare_identifier(a, al, b, bl);
		int a_more = a[al] == '.', b_more = b[bl] == '.';

		if (c)
			return c;
		if (!a_more)
			return b_more ? -1 : 0;
		if (!b_more)
			return 1;
		a += al + 1;
		b += bl + 1;
	}
}

int semver_compare(semver_t x, semver_t y)
{
	int c = semver_compare_version(x, y);

	return c ? c : semver_compare_prerelease(x, y);
}

int semver_gt(semver_t x, semver_t y) { return semver_compare(x, y) == 1; }
int semver_lt(semver_t x, semver_t y) { return semver_compare(x, y) == -1; }
int semver_eq(semver_t x, semver_t y) { return semver_compare(x, y) == 0; }
int semver_neq(semver_t x, semver_t y) { return semver_compare(x, y) != 0; }
int semver_gte(semver_t x, semver_t y) { return semver_compare(x, y) >= 0; }
int semver_lte(semver_t x, semver_t y) { return semver_compare(x, y) <= 0; }

int semver_satisfies_caret(semver_t x, semver_t y)
{
	if (x.major != y.major)
		return 0;
	/* Below 1.0.0 the minor carries breaking changes. */
	return x.major != 0 || x.minor >= y.minor;
}

int semver_satisfies_patch(semver_t x, semver_t y)
{
	return x.major == y.major && x.minor == y.minor;
}

int semver_satisfies(semver_t x, semver_t y, const char *op)
{
	if (!op)
		return 0;
	switch (op[0]) {
	case '^':
		return semver_satisfies_caret(x, y);
	case '~':
		return semver_satisfies_patch(x, y);
	case '=':
		return semver_eq(x, y);
	case '>':
		return op[1] == '=' ? semver_gte(x, y) : semver_gt(x, y);
	case '<':
		return op[1] == '=' ? semver_lte(x, y) : semver_lt(x, y);
	default:
		return 0;
	}
}

/* Prerelease and metadata are appended whole: cutting them would render a
 * different version.  A parsed record renders in fewer than 300 bytes. */
void semver_render(const semver_t *ver, char *dest)
{
	dest += strlen(dest);
	dest += sprintf(dest, "%d.%d.%d", ver->major, ver->minor, ver->patch);
	if (ver->prerelease)
		dest += sprintf(dest, "-%s", ver->prerelease);
	if (ver->metadata)
		sprintf(dest, "+%s", ver->metadata);
}

void semver_bump(semver_t *ver) { ver->major++; }
void semver_bump_minor(semver_t *ver) { ver->minor++; }
void semver_bump_patch(semver_t *ver) { ver->patch++; }

static long long alphabet_sum(const char *s)
{
	long long sum = 0;

	for (; s && *s; s++) {
		if (in_alphabet(*s))
			sum += (unsigned char)*s;
	}
	return sum;
}

int semver_numeric(const semver_t *ver)
{
	char digits[150] = "";
	const int numbers[3] = { ver->major, ver->minor, ver->patch };
	long long total;
	size_t i, len = 0;

	/* Non-zero numbers run together: 1.0.5 and 1.5.0 both give 15. */
	for (i = 0; i < 3; i++) {
		if (numbers[i] != 0)
			len += snprintf(digits + len, sizeof(digits) - len, "%d",
					numbers[i]);
	}
	if (strspn(digits, "0123456789") != len)
		return -1;
	total = strtoll(digits, NULL, 10);
	if (total > INT_MAX)
		total = INT_MAX;
	total += alphabet_sum(ver->prerelease) + alphabet_sum(ver->metadata);
	return total > INT_MAX ? INT_MAX : (int)total;
}
