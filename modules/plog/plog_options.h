/*
 * Command line of zoq_ipsm_plog: option table, number conversions with
 * range checks and the usage text.
 */
#ifndef PLOG_OPTIONS_H
#define PLOG_OPTIONS_H

#include <stdint.h>
#include <stdio.h>

/* The validated entry and how to submit it. */
typedef struct PlogOptions {
	unsigned severity;	/* 1 info, 2 warning, 3 error */
	unsigned domain;	/* 0..63 */
	uint8_t subdevice;
	uint16_t code;
	uint16_t info1;
	uint32_t info2;
	int verbose;
} PlogOptions;

/* What the caller does after parsing. */
enum {
	PLOG_SUBMIT = 0,	/* options complete: submit the entry */
	PLOG_HELP = 1,		/* usage printed for -h: exit 0 */
	PLOG_USAGE_ERROR = 2,	/* message and usage printed: exit 1 */
};

/*
 * Parses argv (getopt_long, restarted on every call). Usage and parser
 * notes go to out, option errors to err.
 */
int plogParseOptions(int argc, char **argv, PlogOptions *opt, FILE *out,
		     FILE *err);

/* Prints the usage text with the program name. */
void plogUsage(FILE *out, const char *prog);

#endif /* PLOG_OPTIONS_H */
