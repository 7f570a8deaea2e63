/* Arbitrary texts through parse, render, clean and the comparisons. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "semver.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char *text = malloc(size + 1);
	char rendered[700] = "";
	semver_t v = { 0 }, w = { 0 };

	if (!text)
		return 0;
	memcpy(text, data, size);
	text[size] = '\0';
	if (semver_parse(text, &v) == 0) {
		semver_render(&v, rendered);
		/* A rendered version parses back to the same precedence. */
		if (semver_parse(rendered, &w) == 0 && semver_compare(v, w) != 0)
			abort();
		semver_numeric(&v);
		semver_satisfies(v, w, text);
	}
	semver_free(&v);
	semver_free(&w);
	semver_clean(text);
	free(text);
	return 0;
}
