/*
 * HTTP requests of the image server: GET /bmp and GET /jpg served from the
 * current image buffer in place, and the completion of each request.
 */
#ifndef HTTP_REQUEST_H
#define HTTP_REQUEST_H

#include <stddef.h>
#include <stdint.h>

#include <microhttpd.h>

#include "httpdb_data.h"

#define HTTP_PAGE_MAX		8192
#define HTTP_JPEG_QUALITY_DEFAULT 85

/* One request, from its headers to its completion. */
typedef struct HttpRequestContext {
	uint8_t index;		/* image of the request */
	int32_t inUse;		/* 1 while the request holds the in-flight slot */
	int jpegHeld;		/* the response is sent from jpegBuf */
	uint8_t *jpegBuf;	/* the JPEG output buffer when the request began */
	uint32_t jpegBufSize;	/* its recorded size (kept when allocation failed) */
	uint8_t acq[IPS_ACQ_CONFIG_LEN];	/* acquisition block of the request */
} HttpRequestContext;

/* Access handler of the daemon (cls: the module record). */
enum MHD_Result answer_to_connection(void *cls, struct MHD_Connection *connection,
				     const char *url, const char *method,
				     const char *version, const char *upload_data,
				     size_t *upload_data_size, void **con_cls);

/* Completion callback of the daemon (cls: the module record). */
void release_connection(void *cls, struct MHD_Connection *connection,
			void **con_cls, enum MHD_RequestTerminationCode toe);

#endif /* HTTP_REQUEST_H */
