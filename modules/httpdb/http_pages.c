/*
 * Answering an error page.
 */
#include <string.h>

#include "http_pages.h"
#include "ips_lib.h"

/* Builds a small response around an HTML page that ends the connection; the text is copied, so a
   caller may pass a stack buffer, and the local reference is dropped whether or not queueing
   succeeds. */
enum MHD_Result httpAnswerPage(struct MHD_Connection *connection,
			       unsigned status, const char *page)
{
	struct MHD_Response *resp;
	enum MHD_Result ret;

	ipsLogPrint(IPS_LOG_DEBUG, "answer_to_connection",
		    " - triggered error %s (%u)", page, status);
	resp = MHD_create_response_from_buffer(strlen(page), (void *)page,
					       MHD_RESPMEM_MUST_COPY);
	if (!resp)
		return MHD_NO;
	MHD_add_response_header(resp, MHD_HTTP_HEADER_CONNECTION, "close");
	ret = MHD_queue_response(connection, status, resp);
	MHD_destroy_response(resp);
	return ret;
}
