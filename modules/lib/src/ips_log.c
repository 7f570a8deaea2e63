/*
 * The logger: one line per message on standard error, journal priority
 * prefix, real-time stamp, module and function name; and the fatal end.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ips_lib_data.h"

#define LOG_MSG_BUF (IPS_LOG_MSG_MAX + 1)

static const char *const logPrefix[IPS_LOG_LEVEL_MAX + 1] = {
	"<0>", "<3>", "<4>", "<5>", "<6>", "<7>",
};

int ipsLogEnabled(unsigned level)
{
	return level <= __atomic_load_n(&ipsGetLibData()->logLevel,
					__ATOMIC_RELAXED);
}

void ipsLogPrint(unsigned level, const char *fnc, const char *fmt, ...)
{
	IpsLibData *d = ipsGetLibData();
	char msg[LOG_MSG_BUF];
	struct timespec ts;
	va_list ap;
	int n;

	/* the common case costs one comparison: no lock, no clock */
	if (!ipsLogEnabled(level))
		return;

	pthread_mutex_lock(&d->logMutex);
	clock_gettime(CLOCK_REALTIME, &ts);
	va_start(ap, fmt);
	n = vsnprintf(msg, sizeof(msg), fmt, ap);
	va_end(ap);
	if (n < 0)
		msg[0] = '\0';

	fprintf(stderr, "%s[%09lu.%03lu:%s]:%s(%s%s) \n", logPrefix[level],
		(unsigned long)ts.tv_sec,
		(unsigned long)(ts.tv_nsec / 1000000L), d->moduleName,
		fnc ? fnc : "", msg, n >= LOG_MSG_BUF ? " ..." : "");
	fflush(stderr);
	pthread_mutex_unlock(&d->logMutex);
}

void ipsPrintErrorAndExit(const char *step)
{
	IpsLibData *d = ipsGetLibData();

	if (!d->initialised) {
		pthread_mutex_lock(&d->logMutex);
		strcpy(d->moduleName, "IPSM");
		pthread_mutex_unlock(&d->logMutex);
	}
	ipsLogPrint(IPS_LOG_FATAL, "ipsPrintErrorAndExit",
		    "Terminate Process: %s", step ? step : "");
	exit(1);
}
