/*
 * Arbitrary frames against the file object, confined to a temporary
 * directory: the process works inside it, every '/' of a requested path
 * becomes '_', and files stay below 1 MiB.
 */
#define _GNU_SOURCE
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "msc_fuzz_env.h"

int LLVMFuzzerInitialize(int *argc, char ***argv);
int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static char workDir[] = "/tmp/msc-file-fuzz-XXXXXX";

static int removeEntry(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
	(void)st;
	(void)flag;
	(void)ftw;
	return remove(path);
}

static void removeWorkDir(void)
{
	if (chdir("/") == 0)
		nftw(workDir, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

/*
 * Our own flags go after the caller's: keep serving when a file hits the
 * size limit, and write crash inputs where the run started, not into the
 * directory that is removed at exit.
 */
static void addFlags(int *argc, char ***argv)
{
	static char artifact[PATH_MAX + 32] = "-artifact_prefix=";
	static char xfsz[] = "-handle_xfsz=0";
	static char *args[64];
	int n = *argc < 60 ? *argc : 60;
	size_t len = strlen(artifact);

	if (!getcwd(artifact + len, sizeof(artifact) - len - 1))
		abort();
	strcat(artifact, "/");
	memcpy(args, *argv, (size_t)n * sizeof(char *));
	args[n++] = xfsz;
	args[n++] = artifact;
	args[n] = NULL;
	*argc = n;
	*argv = args;
}

int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	struct rlimit lim = { 1u << 20, 1u << 20 };

	addFlags(argc, argv);
	if (!mkdtemp(workDir) || chdir(workDir))
		abort();
	fprintf(stderr, "file object confined to %s\n", workDir);
	atexit(removeWorkDir);
	signal(SIGXFSZ, SIG_IGN);
	setrlimit(RLIMIT_FSIZE, &lim);
	fuzzEnvInit();
	fuzzTable[IPS_MSC_FILE_OID] = (MscObjDesc){ .name = "MSC File Object", .OID = 127, .objInit = 1 };
	if (ipsMscObjDescCheck(&fuzzTable[IPS_MSC_FILE_OID]))
		abort();
	return 0;
}

/* Object 127 always; paths stay single names inside the work directory. */
static void confine(uint8_t *frame, size_t len)
{
	size_t n, i;

	if (len < IPS_MSC_HDR_LEN + 2)
		return;
	frame[5] |= 0x7F;
	n = (size_t)(frame[8] | frame[9] << 8);
	for (i = 0; i < n && IPS_MSC_HDR_LEN + 2 + i < len; i++)
		if (frame[10 + i] == '/')
			frame[10 + i] = '_';
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzzRunFrame(data, size, confine);
	return 0;
}
