/* File-object helpers: the request's path and whole reads and writes. */
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "msc_internal.h"

/* Moves whole byte ranges between a descriptor and memory, takes a request's path into the object
   descriptor and narrows file sizes to 32 bits. The transfer helpers loop over partial transfers
   and retry after EINTR, but can still return a short count, so callers must compare it with the
   length they asked for. */
ssize_t mscReadFull(int fd, void *dst, size_t n)
{
	size_t done = 0;

	while (done < n) {
		ssize_t r = read(fd, (uint8_t *)dst + done, n - done);

		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0)
			return -1;
		if (r == 0)
			break;
		done += (size_t)r;
	}
	return (ssize_t)done;
}

ssize_t mscWriteFull(int fd, const void *src, size_t n)
{
	size_t done = 0;

	while (done < n) {
		ssize_t w = write(fd, (const uint8_t *)src + done, n - done);

		if (w < 0 && errno == EINTR)
			continue;
		/* A failure after some bytes returns the partial count; mscReadFull returns -1 even then. */
		if (w < 0)
			return done ? (ssize_t)done : -1;
		if (w == 0)
			break;
		done += (size_t)w;
	}
	return (ssize_t)done;
}

int mscFileTakePath(MscReqCtx *ctx)
{
	MscObjDesc *d = ctx->pObjDesc;
	uint16_t n = ipsStreamGetU16(&ctx->rx);

	if (n > IPS_MSC_OBJ_NAME_MAX || ipsStreamGetBytes(&ctx->rx, d->name, n)) {
		/* Cleared so that no half-copied path stays in the descriptor. */
		d->nameLen = 0;
		d->name[0] = '\0';
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid File Name");
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_FILE_NAME);
		return 1;
	}
	d->name[n] = '\0';
	d->nameLen = n;
	if (!n) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid File Name");
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_FILE_NAME);
		return 1;
	}
	return 0;
}

uint32_t mscFileLen32(off_t size)
{
	/* off_t is 32 bits on the camera, where (off_t)UINT32_MAX is -1 */
	return (uint64_t)size > UINT32_MAX ? UINT32_MAX : (uint32_t)size;
}
