/*
 * The module programs' command line: an optional log level as last argument.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ips_lib.h"

/* The last argument belongs to an option ("-x 3", "a=b 3"). */
static int isOptionValue(const char *prev)
{
	return prev[0] == '-' || strchr(prev, '=') != NULL;
}

static int allDigits(const char *s)
{
	for (; *s; s++)
		if (*s < '0' || *s > '9')
			return 0;
	return 1;
}

int ipsParseCmdLine(int *argc, char **argv, unsigned *level)
{
	const char *last;
	unsigned long val;

	if (*argc < 2) {
		*level = 0;
		return 0;
	}
	last = argv[*argc - 1];
	if (last[0] < '0' || last[0] > '9') {
		*level = 0;
		return 0;
	}
	/* the argument before may be the program name: the rule holds for it too */
	if (isOptionValue(argv[*argc - 2])) {
		*level = 0;
		return 0;
	}

	/* "3x" or an out-of-range number is no level either */
	val = strtoul(last, NULL, 10);
	if (!allDigits(last) || val > IPS_LOG_LEVEL_MAX) {
		printf("Available argument: Logging Level [0-5]\n");
		fflush(stdout);
		return 1;
	}
	*level = (unsigned)val;
	(*argc)--;
	return 0;
}
