/* The file object of the jobs module and the lane trigger behind it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "job_control.h"
#include "jobs_data.h"
#include "jobs_msc.h"

#define JOBS_FILE_OBJ_PERM	0xFEu	/* reads, writes and the notification */

int initMscObjects(MscObjDesc table[IPS_MSC_OBJ_COUNT])
{
	MscObjDesc *d = &table[IPS_MSC_FILE_OID];

	memset(table, 0, sizeof(MscObjDesc) * IPS_MSC_OBJ_COUNT);
	snprintf(d->name, sizeof(d->name), "MSC File Object");
	d->objPerm = JOBS_FILE_OBJ_PERM;
	d->OID = IPS_MSC_FILE_OID;
	d->objInit = 1;
	d->pSetFnc = mscObj_postWriteCallback;
	return ipsMscObjDescCheck(d) ? 1 : 0;
}

/* "word.number" with a lower-case word and a decimal number, nothing else. */
static int splitLanePath(const char *path, char *word, size_t wordSize, unsigned long *num)
{
	const char *dot = strchr(path, '.');
	const char *p;
	char *end;

	if (!dot || dot == path || (size_t)(dot - path) >= wordSize)
		return 1;
	for (p = path; p < dot; p++)
		if (*p < 'a' || *p > 'z')
			return 1;
	if (dot[1] < '0' || dot[1] > '9')
		return 1;
	*num = strtoul(dot + 1, &end, 10);
	if (*end)
		return 1;
	memcpy(word, path, (size_t)(dot - path));
	word[dot - path] = '\0';
	return 0;
}

void mscObj_postWriteCallback(MscReqCtx *ctx)
{
	const char *path = ctx->pObjDesc->name;
	unsigned long lane;
	char word[16];
	int rc;

	/* only the lane's control file is a command; other files are plain data */
	if (splitLanePath(path, word, sizeof(word), &lane) || strcmp(word, "control") ||
	    lane != JOBS_LANE)
		return;
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "write access to job control file %s", path);
	rc = control_trigger(JOBS_LANE, HOT);
	if (rc > 0)
		ipsMscSetCec(ctx, (uint32_t)rc);
}
