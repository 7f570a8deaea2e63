/*
 * Semantic versions: parse "major.minor.patch[-prerelease][+metadata]",
 * compare, test against an operator, render, bump, clean and summarise.
 *
 * No state, no locks; safe from any thread.  The only allocations that
 * outlive a call are the two strings of a parsed record, released with
 * semver_free().  Zero a record before parsing into it: a text with fewer
 * than three numbers leaves the missing ones as they were.
 */
#ifndef SEMVER_H
#define SEMVER_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct semver_version_s {
	int major;
	int minor;
	int patch;
	char *metadata;		/* after the first "+", or NULL; owned */
	char *prerelease;	/* after the first "-" before "+", or NULL; owned */
} semver_t;

/* Texts must be shorter than this and use only the version alphabet. */
#define SEMVER_MAX_TEXT 256

/* 0 on success, -1 on failure.  On a failure of the numbers the strings
 * already split off stay in the record; release them with semver_free(). */
int semver_parse(const char *text, semver_t *ver);
/* Numbers only, on a text without "-" and "+" parts; 0 or -1. */
int semver_parse_version(const char *text, semver_t *ver);
/* 1 when the text is shorter than 256 characters and all in the alphabet. */
int semver_is_valid(const char *text);
/* Removes every character outside the alphabet in place; 0, or -1 for a
 * text of 256 characters or more (left unchanged). */
int semver_clean(char *text);
void semver_free(semver_t *ver);

/* -1, 0 or 1; metadata never takes part. */
int semver_compare(semver_t x, semver_t y);
int semver_compare_version(semver_t x, semver_t y);
int semver_compare_prerelease(semver_t x, semver_t y);

int semver_gt(semver_t x, semver_t y);
int semver_lt(semver_t x, semver_t y);
int semver_eq(semver_t x, semver_t y);
int semver_neq(semver_t x, semver_t y);
int semver_gte(semver_t x, semver_t y);
int semver_lte(semver_t x, semver_t y);

/* 1 when x stands to y in the relation "^", "~", "=", ">", ">=", "<" or
 * "<="; only the first two characters of op count; anything else gives 0. */
int semver_satisfies(semver_t x, semver_t y, const char *op);
/* Same major and, for major 0, x's minor at least y's. */
int semver_satisfies_caret(semver_t x, semver_t y);
/* Same major and minor. */
int semver_satisfies_patch(semver_t x, semver_t y);

/* Appends the version's text to dest; the caller provides room. */
void semver_render(const semver_t *ver, char *dest);

void semver_bump(semver_t *ver);
void semver_bump_minor(semver_t *ver);
void semver_bump_patch(semver_t *ver);

/* Summary number of the version, or -1. */
int semver_numeric(const semver_t *ver);

#ifdef __cplusplus
}
#endif

#endif /* SEMVER_H */
