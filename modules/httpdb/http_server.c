/*
 * The HTTP daemon in external-select mode: the main thread waits in select
 * on the daemon's sockets and the wake-up pipe, bounded by the daemon's own
 * time-out so that idle connections are closed after 1 s.
 */
#include <stdio.h>
#include <sys/select.h>

#include <microhttpd.h>

#include "http_request.h"
#include "http_server.h"

#define HTTP_CONNECTION_LIMIT	1
#define HTTP_CONNECTION_TIMEOUT	1	/* seconds */

int httpStart(HttpdbModuleData *d, unsigned port)
{
	d->httpd = MHD_start_daemon(MHD_NO_FLAG, (uint16_t)port, NULL, NULL,
				    answer_to_connection, d,
				    MHD_OPTION_CONNECTION_LIMIT,
				    (unsigned int)HTTP_CONNECTION_LIMIT,
				    MHD_OPTION_CONNECTION_TIMEOUT,
				    (unsigned int)HTTP_CONNECTION_TIMEOUT,
				    MHD_OPTION_NOTIFY_COMPLETED, release_connection, d,
				    MHD_OPTION_END);
	return d->httpd == NULL;
}

void httpStop(HttpdbModuleData *d)
{
	if (!d->httpd)
		return;
	MHD_stop_daemon(d->httpd);
	d->httpd = NULL;
}

void handle_http(HttpdbModuleData *d)
{
	fd_set rs, ws, es;
	MHD_socket maxFd = 0;
	MHD_UNSIGNED_LONG_LONG waitMs;
	struct timeval tv, *timeout = NULL;
	int pipeFd = d->ctrl_pipe[0], rc;
	enum MHD_Result mret;

	if (!d->httpd)
		return;
	FD_ZERO(&rs);
	FD_ZERO(&ws);
	FD_ZERO(&es);
	if (MHD_get_fdset2(d->httpd, &rs, &ws, &es, &maxFd, FD_SETSIZE) != MHD_YES)
		return;
	FD_SET(pipeFd, &rs);
	if (pipeFd > maxFd)
		maxFd = pipeFd;

	/* the daemon's next time-out, none while no connection is open */
	if (MHD_get_timeout(d->httpd, &waitMs) == MHD_YES) {
		tv.tv_sec = (time_t)(waitMs / 1000);
		tv.tv_usec = (suseconds_t)((waitMs % 1000) * 1000);
		timeout = &tv;
	}
	rc = select(maxFd + 1, &rs, &ws, &es, timeout);
	if (rc < 0) {
		perror("select");
		return;
	}

	if (__atomic_load_n(&d->bExit, __ATOMIC_ACQUIRE) || FD_ISSET(pipeFd, &rs)) {
		ipsLogPrint(IPS_LOG_NOTICE, __func__, "HTTP thread shutting down MHD...");
		httpStop(d);
		return;
	}
	mret = MHD_run_from_select(d->httpd, &rs, &ws, &es);
	if (mret != MHD_YES)
		ipsLogPrint(IPS_LOG_ERROR, __func__, "MHD_run_from_select(): %d", (int)mret);
}

void httpRunLoop(HttpdbModuleData *d)
{
	while (!__atomic_load_n(&d->bExit, __ATOMIC_ACQUIRE))
		handle_http(d);
}
