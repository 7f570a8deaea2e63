/*
 * GET /bmp and GET /jpg: the current image is put in flight for the
 * request, checked, and answered from the shared buffer in place; the
 * completion callback gives back whatever the request still holds.
 */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bmp_header.h"
#include "buf_shuffle.h"
#include "http_pages.h"
#include "http_request.h"
#include "image_sections.h"
#include "jpeg_encode.h"

/* Serves a request in stages that share one context through con_cls: the first handler call
   allocates it, the next claims the current image and queues an answer, and the completion
   callback ends the claim. Image answers point straight into the shared buffer or the JPEG output
   buffer, so the claim has to outlast the handler's return. Slot changes are made under
   mutexBufShuf, while checking, header writing and encoding run outside it. A failure after the
   claim only queues an error page and leaves the giving back to completion. */
#define DISPOSITION_MAX 128

/* The current image goes in flight, as one step under the lock. */
static const char *takeCurrentImage(HttpdbModuleData *d, HttpRequestContext *ctx,
				    int jpeg, unsigned *status)
{
	BufShufState *s = &d->bufShuf;

	*status = MHD_HTTP_INTERNAL_SERVER_ERROR;
	if (bufShufLock(d))
		return PAGE_LOCKING;
	if (!s->currentValid) {
		bufShufUnlock(d);
		*status = MHD_HTTP_NOT_FOUND;
		return PAGE_NO_IMAGE;
	}
	/* There is a single in-flight slot; overwriting a busy one could release an image whose
	   response is still being sent. */
	if (s->inFlightValid) {
		bufShufUnlock(d);
		ipsLogPrint(IPS_LOG_FATAL, "answer_to_connection",
			    "Invariant broken: while servicing a HTTP request, we still had InFlight busy!");
		return PAGE_SEQUENCING;
	}
	ctx->index = s->currentImgBuffer;
	/* Tells release_connection that the slot belongs to this request. The error returns above
	   leave it 0, so their completion does not clear a slot they never took. */
	ctx->inUse = 1;
	/* With image 3 current and nothing in flight, refs[3] counts the old current and the new
	   in-flight reference, 2 in all, and nothing is released. If image 4 becomes current during
	   the response, image 3 loses one reference and stays. */
	pointer_update_locked(d, 0, SLOT_KEEP, s->currentImgBuffer, SLOT_SET);

	/* what the receive thread may replace meanwhile */
	memcpy(ctx->acq, d->acqConfig, sizeof(ctx->acq));
	/* The pointer and size are copied under the lock because the module's own may be replaced
	   during the response; jpegInUse is what keeps the old buffer waiting in jpegRetired instead
	   of being freed. */
	if (jpeg) {
		ctx->jpegBuf = d->jpegOutputBuffer;
		ctx->jpegBufSize = d->jpegOutputSize;
		ctx->jpegHeld = 1;
		d->jpegInUse = 1;
	}
	bufShufUnlock(d);
	*status = MHD_HTTP_OK;
	return NULL;
}

/* Acquisition block and sections; 0, or the error page formatted. */
static int checkImage(HttpRequestContext *ctx, HttpdbModuleData *d,
		      ImageSections *s, char *page)
{
	unsigned version = acqConfigU16(ctx->acq, 0);
	unsigned width = acqConfigU16(ctx->acq, ACQ_CONFIG_OFF_WIDTH);
	unsigned height = acqConfigU16(ctx->acq, ACQ_CONFIG_OFF_HEIGHT);

	/* Width and height are read at fixed offsets, so they are not used for a block of any version
	   but 100. */
	if (version != ACQ_CONFIG_VERSION_100) {
		ipsLogPrint(IPS_LOG_ERROR, "answer_to_connection",
			    "image acq config version: unknown version %d!\n", (int)version);
		snprintf(page, HTTP_PAGE_MAX, PAGE_ACQ_VERSION, (int)version);
		return 1;
	}
	switch (imageSectionsLocate(d, ctx->index, width, height, s)) {
	case SECTIONS_OK:
		return 0;
	case SECTIONS_NO_NETTIME:
		ipsLogPrint(IPS_LOG_FATAL, "answer_to_connection",
			    "cannot find nettime in image buffer %u!", ctx->index);
		snprintf(page, HTTP_PAGE_MAX, PAGE_NO_NETTIME, ctx->index);
		return 1;
	case SECTIONS_NO_IMAGE:
		ipsLogPrint(IPS_LOG_FATAL, "answer_to_connection",
			    "Cannot find image data in buffer %u - header broken?",
			    ctx->index);
		snprintf(page, HTTP_PAGE_MAX, PAGE_NO_IMAGE_DATA, ctx->index);
		return 1;
	case SECTIONS_IMAGE_TOO_SMALL:
		snprintf(page, HTTP_PAGE_MAX, PAGE_IMAGE_TOO_SMALL, width, height,
			 ctx->index);
		return 1;
	/* Falls to the page after the switch, which also catches a value outside the enum, so 0 is
	   returned for SECTIONS_OK alone. */
	case SECTIONS_BROKEN:
		break;
	}
	snprintf(page, HTTP_PAGE_MAX, PAGE_SECTIONS_BROKEN, ctx->index);
	return 1;
}

/* Takes over the caller's reference to resp and drops it even when queueing fails; the daemon
   holds its own while sending. The net time names the file: 1234 with "bmp" gives
   filename="1234.bmp". */
static enum MHD_Result queueImage(struct MHD_Connection *connection,
				  struct MHD_Response *resp, const char *type,
				  const char *ext, int32_t netTime)
{
	char disposition[DISPOSITION_MAX];
	enum MHD_Result ret;

	snprintf(disposition, sizeof(disposition), "inline; filename=\"%d.%s\"",
		 (int)netTime, ext);
	MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, type);
	MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_DISPOSITION, disposition);
	MHD_add_response_header(resp, MHD_HTTP_HEADER_CONNECTION, "close");
	ret = MHD_queue_response(connection, MHD_HTTP_OK, resp);
	MHD_destroy_response(resp);
	return ret;
}

/* The diagnosis BMP, served from DataId 5 of the buffer. */
static enum MHD_Result answerBmp(struct MHD_Connection *connection,
				 HttpRequestContext *ctx, const ImageSections *s,
				 char *page)
{
	struct MHD_Response *resp;
	uint32_t served;

	/* Has to come before the response is made, as it writes into the very memory that will be sent
	   and gives the length to send. */
	switch (write_extended_bitmap_header(s, ctx->acq, &served)) {
	case BMP_HEADER_OK:
		break;
	case BMP_HEADER_NO_SPACE:
		ipsLogPrint(IPS_LOG_ERROR, "answer_to_connection",
			    "no room for the bitmap header in buffer %u", ctx->index);
		snprintf(page, HTTP_PAGE_MAX, PAGE_NO_BMP_SPACE, ctx->index);
		return httpAnswerPage(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, page);
	case BMP_HEADER_OVERLAP:
		ipsLogPrint(IPS_LOG_ERROR, "answer_to_connection",
			    "image rows of buffer %u do not follow the bitmap header",
			    ctx->index);
		snprintf(page, HTTP_PAGE_MAX, PAGE_SECTIONS_BROKEN, ctx->index);
		return httpAnswerPage(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, page);
	}
	/* PERSISTENT means the daemon neither copies nor frees this memory. */
	resp = MHD_create_response_from_buffer(served, sectionAddr(s, &s->bmpSpace),
					       MHD_RESPMEM_PERSISTENT);
	if (!resp)
		return httpAnswerPage(connection, MHD_HTTP_INTERNAL_SERVER_ERROR,
				      PAGE_RESPONSE);
	return queueImage(connection, resp, "image/bmp", "bmp",
			  imageSectionsNetTime(s));
}

/*
 * The q argument, base 10; absent means the default. A number that no
 * quality factor holds becomes UINT_MAX, which the encoder refuses, rather
 * than wrapping round into a valid one.
 */
static unsigned jpegQuality(struct MHD_Connection *connection)
{
	const char *q = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "q");
	long long v;

	if (!q)
		return HTTP_JPEG_QUALITY_DEFAULT;
	/* strtoll reports overflow through errno and does not reset it, so a leftover ERANGE would
	   reject a good number. */
	errno = 0;
	v = strtoll(q, NULL, 10);
	/* Where unsigned has 32 bits, 4294967297 would wrap to 1; here it becomes UINT_MAX, as does
	   -1. Text without leading digits parses as 0, and "90x" as 90. */
	if (errno == ERANGE || v < 0 || v > (long long)UINT_MAX)
		return UINT_MAX;
	return (unsigned)v;
}

/* The JPEG, served from the request's output buffer. */
static enum MHD_Result answerJpg(struct MHD_Connection *connection,
				 HttpdbModuleData *d, HttpRequestContext *ctx,
				 const ImageSections *s, char *page)
{
	struct MHD_Response *resp;
	size_t len;

	if (httpdbJpegEncode(d, ctx, s, jpegQuality(connection), page,
			     HTTP_PAGE_MAX, &len))
		return httpAnswerPage(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, page);
	/* Uses the context's pointer, since d->jpegOutputBuffer may name a newer buffer by now. */
	resp = MHD_create_response_from_buffer(len, ctx->jpegBuf, MHD_RESPMEM_PERSISTENT);
	if (!resp)
		return MHD_NO;
	return queueImage(connection, resp, "image/jpg", "jpg",
			  imageSectionsNetTime(s));
}

enum MHD_Result answer_to_connection(void *cls, struct MHD_Connection *connection,
				     const char *url, const char *method,
				     const char *version, const char *upload_data,
				     size_t *upload_data_size, void **con_cls)
{
	HttpdbModuleData *d = cls;
	HttpRequestContext *ctx = *con_cls;
	char page[HTTP_PAGE_MAX];
	const char *fixed;
	ImageSections s;
	unsigned status;
	int jpeg;

	(void)upload_data;
	(void)upload_data_size;
	ipsLogPrint(IPS_LOG_INFO, __func__, "%s %s %s", method, url, version);
	/* Refused before a context exists, so completion finds nothing to give back. */
	if (strcmp(method, MHD_HTTP_METHOD_GET) != 0 ||
	    (strcmp(url, "/bmp") != 0 && strcmp(url, "/jpg") != 0))
		return MHD_NO;
	jpeg = strcmp(url, "/jpg") == 0;

	/* first call: headers only */
	if (!ctx) {
		/* Zeroed, so a request that ends before its second call holds neither slot nor JPEG
		   buffer. */
		ctx = calloc(1, sizeof(*ctx));
		if (!ctx)
			return httpAnswerPage(connection, MHD_HTTP_INTERNAL_SERVER_ERROR,
					      PAGE_NO_MEMORY);
		*con_cls = ctx;
		return MHD_YES;
	}

	fixed = takeCurrentImage(d, ctx, jpeg, &status);
	if (fixed)
		return httpAnswerPage(connection, status, fixed);
	if (checkImage(ctx, d, &s, page))
		return httpAnswerPage(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, page);
	return jpeg ? answerJpg(connection, d, ctx, &s, page)
		    : answerBmp(connection, ctx, &s, page);
}

static const char *terminationText(enum MHD_RequestTerminationCode toe)
{
	switch (toe) {
	case MHD_REQUEST_TERMINATED_COMPLETED_OK:
		return "request completed successfully";
	case MHD_REQUEST_TERMINATED_WITH_ERROR:
		return "request terminated with error";
	case MHD_REQUEST_TERMINATED_TIMEOUT_REACHED:
		return "request reached timeout";
	case MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN:
		return "httpd shutdown";
	default:
		return " ... we don't know.";
	}
}

/* Runs for failed and timed-out requests too, so the two flags in the context, not the outcome,
   decide what is given back. */
void release_connection(void *cls, struct MHD_Connection *connection,
			void **con_cls, enum MHD_RequestTerminationCode toe)
{
	HttpdbModuleData *d = cls;
	HttpRequestContext *ctx = *con_cls;

	(void)connection;
	if (!ctx)
		return;
	ipsLogPrint(IPS_LOG_INFO, __func__, "request %susing buffer %u finished because %s.",
		    ctx->inUse ? "" : "no longer ", ctx->index, terminationText(toe));

	if ((ctx->inUse || ctx->jpegHeld) && bufShufLock(d) == 0) {
		/* With image 3 in flight and 4 now current, refs[3] is 1 and dropping it releases the
		   image; were 3 still current, the count would be 2 and it would stay. */
		if (ctx->inUse)
			pointer_update_locked(d, 0, SLOT_KEEP, 0, SLOT_CLEAR);
		if (ctx->jpegHeld) {
			/* a buffer replaced during the response goes now */
			d->jpegInUse = 0;
			/* Null when no buffer was replaced, which free accepts; resetting it keeps the next
			   completion from freeing it twice. */
			free(d->jpegRetired);
			d->jpegRetired = NULL;
		}
		bufShufUnlock(d);
	}
	/* Comes last because the flags above are read from it. */
	free(ctx);
	*con_cls = NULL;
}
