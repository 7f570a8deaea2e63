/*
 * Option parsing of zoq_ipsm_plog. Every number is checked against the
 * width of the field it fills, so nothing is cut silently.
 */
#include <errno.h>
#include <getopt.h>
#include <stdlib.h>
#include <strings.h>

#include "plog_options.h"

static const struct option longOpts[] = {
	{ "help", no_argument, NULL, 'h' },
	{ "code", required_argument, NULL, 'c' },
	{ "subdevice", required_argument, NULL, 's' },
	{ "domain", required_argument, NULL, 'd' },
	{ "level", required_argument, NULL, 'l' },
	{ "info", required_argument, NULL, 'i' },
	{ "additional", required_argument, NULL, 'a' },
	{ "verbose", no_argument, NULL, 'v' },
	{ NULL, 0, NULL, 0 },
};

void plogUsage(FILE *out, const char *prog)
{
	fprintf(out,
		"%s opts: submit POWERLINK logging entry\n"
		"-h / --help                     - this message\n"
		"-v / --verbose                  - somewhat verbose operation\n"
		"-l / --level info|warning|error - severity level\n"
		"-d / --domain UINT8:6           - 6 bit error code domain\n"
		"-s / --subdevice UINT8          - subdevice id\n"
		"-c / --code UINT16              - error code\n"
		"-i / --info UINT16 (hex!)       - error_info1\n"
		"-a / --additional UINT32 (hex!) - error_info2\n"
		"\n"
		"-l is optional and has default \"info\"\n"
		"-i / -a are optional and have default value 0\n"
		"all arguments minus defaults are required.\n",
		prog);
}

/*
 * Unsigned conversion in base; 0 when the whole text converted to a value
 * at most max. *rest points at what was left unconverted.
 */
static int convert(const char *text, int base, unsigned long max,
		   unsigned long *val, const char **rest)
{
	char *end;

	/* an overflow is capped at ULONG_MAX, which is 32 bits on the camera */
	errno = 0;
	*val = strtoul(text, &end, base);
	*rest = end;
	return *end != '\0' || errno == ERANGE || *val > max;
}

static int parseLevel(const char *text, unsigned *severity)
{
	static const char *const names[] = { "info", "warning", "error" };
	unsigned i;

	for (i = 0; i < 3; i++)
		if (strcasecmp(text, names[i]) == 0) {
			*severity = i + 1;
			return 0;
		}
	return 1;
}

/* The numeric options: base, largest value, message for a bad argument. */
struct numOption {
	char letter;
	int base;
	unsigned long max;	/* unsigned long may be wider than the field */
	const char *error;	/* -c also names the unconverted rest */
};

static const struct numOption numOptions[] = {
	{ 'c', 10, 0xFFFFul, "invalid error code '%s' (remaining: '%s')\n" },
	{ 's', 10, 0xFFul, "invalid subdevice id '%s'\n" },
	{ 'd', 10, 63ul, "invalid error code domain '%s'\n" },
	{ 'i', 16, 0xFFFFul, "invalid error_info1 '%s'\n" },
	{ 'a', 16, 0xFFFFFFFFul, "invalid error_info2 '%s'\n" },
};

static void store(PlogOptions *opt, char letter, unsigned long v)
{
	switch (letter) {
	case 'c': opt->code = (uint16_t)v; break;
	case 's': opt->subdevice = (uint8_t)v; break;
	case 'd': opt->domain = (unsigned)v; break;
	case 'i': opt->info1 = (uint16_t)v; break;
	default: opt->info2 = (uint32_t)v; break;
	}
}

/* One option with its argument; 0 or 1 after printing the error. */
static int takeOption(int c, const char *arg, PlogOptions *opt, FILE *err)
{
	unsigned long v;
	const char *rest;
	size_t i;

	if (c == 'l') {
		if (parseLevel(arg, &opt->severity)) {
			fprintf(err, "invalid severity level '%s'\n", arg);
			return 1;
		}
		return 0;
	}
	for (i = 0; i < sizeof(numOptions) / sizeof(numOptions[0]); i++) {
		const struct numOption *o = &numOptions[i];

		if (o->letter != c)
			continue;
		if (convert(arg, o->base, o->max, &v, &rest)) {
			fprintf(err, o->error, arg, rest);
			return 1;
		}
		store(opt, o->letter, v);
		return 0;
	}
	return 0;
}

int plogParseOptions(int argc, char **argv, PlogOptions *opt, FILE *out,
		     FILE *err)
{
	int seenCode = 0, seenSub = 0, seenDomain = 0;
	int c;

	*opt = (PlogOptions){ .severity = 1 };
	if (argc < 2) {
		plogUsage(out, argv[0]);
		return PLOG_USAGE_ERROR;
	}

	optind = 0;	/* full restart of getopt's state */
	while ((c = getopt_long(argc, argv, "hc:s:d:l:i:a:v", longOpts, NULL)) != -1) {
		switch (c) {
		case 'h':
			plogUsage(out, argv[0]);
			return PLOG_HELP;
		case 'v':
			opt->verbose = 1;
			break;
		case 'c':
		case 's':
		case 'd':
		case 'l':
		case 'i':
		case 'a':
			if (takeOption(c, optarg, opt, err)) {
				plogUsage(out, argv[0]);
				return PLOG_USAGE_ERROR;
			}
			seenCode |= c == 'c';
			seenSub |= c == 's';
			seenDomain |= c == 'd';
			break;
		default:
			fprintf(out, "?? getopt returned code %d\n", c);
			break;
		}
	}
	if (!seenCode || !seenSub || !seenDomain) {
		plogUsage(out, argv[0]);
		return PLOG_USAGE_ERROR;
	}
	return PLOG_SUBMIT;
}
