/*
 * The HTTP daemon in external-select mode: the main thread waits in select
 * on the daemon's sockets, the wake-up pipe and the watch on the kept
 * state's directory (a kept file cut or removed is written anew), bounded
 * by the daemon's own time-out so that idle connections are closed after
 * 1 s, and by the deadline of the open connection: a client that keeps it
 * busy with a byte now and then must not hold the only connection for
 * ever.
 */
#include <limits.h>
#include <stdio.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <microhttpd.h>

#include "http_request.h"
#include "http_server.h"
#include "kept_state.h"

#define HTTP_CONNECTION_LIMIT	1
#define HTTP_CONNECTION_TIMEOUT	1	/* seconds without traffic */
#define HTTP_REQUEST_DEADLINE_MS 5000	/* from connect to close, whatever the traffic */

/* Keeps the time of the one open connection. */
static void watchConnection(void *cls, struct MHD_Connection *connection,
			    void **socket_context, enum MHD_ConnectionNotificationCode toe)
{
	HttpdbModuleData *d = cls;
	const union MHD_ConnectionInfo *info;

	(void)socket_context;
	if (toe == MHD_CONNECTION_NOTIFY_STARTED) {
		info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
		d->connWatch.conn = connection;
		d->connWatch.fd = info ? info->connect_fd : -1;
		d->connWatch.deadlineUs = ipsGetMonotonicUs() + HTTP_REQUEST_DEADLINE_MS * 1000ull;
		d->connWatch.cut = 0;
	} else if (connection == d->connWatch.conn) {
		d->connWatch.conn = NULL;
		d->connWatch.fd = -1;
	}
}

/* Microseconds left to the open connection's deadline; 0 when none is due. */
static int deadlinePending(const HttpdbModuleData *d, uint64_t *leftUs)
{
	uint64_t now;

	if (!d->connWatch.conn || d->connWatch.cut || d->connWatch.fd < 0)
		return 0;
	now = ipsGetMonotonicUs();
	*leftUs = now < d->connWatch.deadlineUs ? d->connWatch.deadlineUs - now : 0;
	return 1;
}

/*
 * A connection past its deadline: its socket is shut down, and this pass
 * lets the daemon read it as gone (which completes the request and gives
 * back an image still in flight) before it accepts anyone: a client that
 * connects as soon as the cut one sees its end would otherwise meet the
 * connection limit and get nothing.
 */
static void cutOverdueConnection(HttpdbModuleData *d, fd_set *rs, fd_set *ws, fd_set *es)
{
	const union MHD_DaemonInfo *listen;
	uint64_t left;

	if (!deadlinePending(d, &left) || left > 0)
		return;
	ipsLogPrint(IPS_LOG_WARNING, "handle_http",
		    "request not done within %d ms, closing the connection",
		    HTTP_REQUEST_DEADLINE_MS);
	shutdown(d->connWatch.fd, SHUT_RDWR);
	d->connWatch.cut = 1;
	if (d->connWatch.fd < FD_SETSIZE)
		FD_SET(d->connWatch.fd, rs);
	listen = MHD_get_daemon_info(d->httpd, MHD_DAEMON_INFO_LISTEN_FD);
	if (listen && listen->listen_fd >= 0 && listen->listen_fd < FD_SETSIZE) {
		FD_CLR(listen->listen_fd, rs);
		FD_CLR(listen->listen_fd, ws);
		FD_CLR(listen->listen_fd, es);
	}
}

int httpStart(HttpdbModuleData *d, unsigned port)
{
	d->connWatch.conn = NULL;
	d->connWatch.fd = -1;
	d->httpd = MHD_start_daemon(MHD_NO_FLAG, (uint16_t)port, NULL, NULL,
				    answer_to_connection, d,
				    MHD_OPTION_CONNECTION_LIMIT,
				    (unsigned int)HTTP_CONNECTION_LIMIT,
				    MHD_OPTION_CONNECTION_TIMEOUT,
				    (unsigned int)HTTP_CONNECTION_TIMEOUT,
				    MHD_OPTION_NOTIFY_COMPLETED, release_connection, d,
				    MHD_OPTION_NOTIFY_CONNECTION, watchConnection, d,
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
	uint64_t leftUs;
	struct timeval tv, *timeout = NULL;
	int pipeFd = d->ctrl_pipe[0], keptFd = httpdbKeptWatchFd(d), rc;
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
	if (keptFd >= 0 && keptFd < FD_SETSIZE) {
		FD_SET(keptFd, &rs);
		if (keptFd > maxFd)
			maxFd = keptFd;
	}

	/*
	 * The daemon's next time-out or the open connection's deadline,
	 * whichever comes first; none while no connection is open.
	 */
	if (MHD_get_timeout(d->httpd, &waitMs) != MHD_YES)
		waitMs = ULLONG_MAX;
	if (deadlinePending(d, &leftUs) && (leftUs + 999) / 1000 < waitMs)
		waitMs = (leftUs + 999) / 1000;
	if (waitMs != ULLONG_MAX) {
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
	if (keptFd >= 0 && keptFd < FD_SETSIZE && FD_ISSET(keptFd, &rs))
		httpdbKeptCheck(d);
	cutOverdueConnection(d, &rs, &ws, &es);
	mret = MHD_run_from_select(d->httpd, &rs, &ws, &es);
	if (mret != MHD_YES)
		ipsLogPrint(IPS_LOG_ERROR, __func__, "MHD_run_from_select(): %d", (int)mret);
	/*
	 * A connection the daemon timed out in this pass is shut down but still
	 * counted until the daemon looks at it again, and a pass accepts before
	 * it looks at its connections: a client that connects as soon as the
	 * idle one sees its end would meet the connection limit and get
	 * nothing. A second look, with nothing ready, lets it go now.
	 */
	if (d->httpd && d->connWatch.conn) {
		FD_ZERO(&rs);
		FD_ZERO(&ws);
		FD_ZERO(&es);
		(void)MHD_run_from_select(d->httpd, &rs, &ws, &es);
	}
}

void httpRunLoop(HttpdbModuleData *d)
{
	while (!__atomic_load_n(&d->bExit, __ATOMIC_ACQUIRE))
		handle_http(d);
}
