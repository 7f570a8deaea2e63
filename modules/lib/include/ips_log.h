/*
 * Levelled logging of the module programs: one line per message on standard
 * error in the journal's priority format, serialised across threads.
 */
#ifndef IPS_LOG_H
#define IPS_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Log levels; a line is written when its level is at most the configured one. */
#define IPS_LOG_FATAL	0u
#define IPS_LOG_ERROR	1u
#define IPS_LOG_WARNING	2u
#define IPS_LOG_NOTICE	3u
#define IPS_LOG_INFO	4u
#define IPS_LOG_DEBUG	5u
#define IPS_LOG_LEVEL_MAX IPS_LOG_DEBUG

/* Longest message written whole; longer ones are cut and end in " ...". */
#define IPS_LOG_MSG_MAX	99

/*
 * Nonzero when a line of this level would be written. Callers test it before
 * they build expensive arguments (error texts, dumps). Takes no lock.
 */
int ipsLogEnabled(unsigned level);

/* Writes one log line under the name of the reporting function. */
void ipsLogPrint(unsigned level, const char *fnc, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));

/*
 * Logs "Terminate Process: <step>" at level 0 and ends the process with exit
 * status 1. Before a successful ipsLibInit the module is named "IPSM".
 */
void ipsPrintErrorAndExit(const char *step) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#endif /* IPS_LOG_H */
