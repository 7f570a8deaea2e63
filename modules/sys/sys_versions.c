/* Version objects and the Linux version read at start. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "sys_data.h"
#include "sys_objects.h"

/* Writes three 16-bit words, the six bytes the object table gives for both callers. Parts above
   65535 lose their upper bits. */
static void putVersion(MscReqCtx *ctx, uint32_t major, uint32_t minor, uint32_t patch)
{
	ipsStreamPutU16(&ctx->tx, (uint16_t)major);
	ipsStreamPutU16(&ctx->tx, (uint16_t)minor);
	ipsStreamPutU16(&ctx->tx, (uint16_t)patch);
}

void mscObjGet_PCIe_Driver_Version(MscReqCtx *ctx)
{
	uint32_t major, minor, patch;

	if (sysRequireEmptyPayload(ctx))
		return;
	ipsGetDrvVersion(&major, &minor, &patch);
	putVersion(ctx, major, minor, patch);
}

void mscObjGet_Linux_Version(MscReqCtx *ctx)
{
	/* Filled at start by read_and_store_linux_version, which runs before the module's threads. */
	const semver_t *v = &sysData()->linuxVersion;

	if (sysRequireEmptyPayload(ctx))
		return;
	putVersion(ctx, (uint32_t)v->major, (uint32_t)v->minor, (uint32_t)v->patch);
}

void mscObjGet_Required_QV_Version(MscReqCtx *ctx)
{
	if (sysRequireEmptyPayload(ctx))
		return;
	/* Version 1.0 as two 16-bit words, matching the table's length of 4. */
	ipsStreamPutU16(&ctx->tx, 1);
	ipsStreamPutU16(&ctx->tx, 0);
}

int read_and_store_linux_version(void)
{
	semver_t *v = &sysData()->linuxVersion;
	char word[128];
	int rc = 1;
	FILE *f;

	f = fopen(SYS_VERSION_FILE, "r");
	if (!f) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "cannot open " SYS_VERSION_FILE ": %s",
			    strerror(errno));
		return 1;
	}
	/* Takes the first whitespace-delimited word, at most 127 characters plus the terminator. An
	   empty file fails here and leaves the stored version alone. */
	if (fscanf(f, "%127s", word) != 1) {
		ipsLogPrint(IPS_LOG_WARNING, __func__, "failed to read stored linux version!");
		goto out_close;
	}
	/* Strings held by an earlier version must be released before the memset drops their pointers.
	   After a parse failure the earlier version is therefore gone. */
	semver_free(v);
	memset(v, 0, sizeof(*v));
	if (semver_parse(word, v)) {
		ipsLogPrint(IPS_LOG_WARNING, __func__, "failed to parse stored linux version \"%s\"",
			    word);
		goto out_close;
	}
	rc = 0;
out_close:
	fclose(f);
	return rc;
}
