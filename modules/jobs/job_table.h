/*
 * The fixed table of job programs and the checks that select an entry for
 * a lane's control file. Job programs come from this table only.
 */
#ifndef JOB_TABLE_H
#define JOB_TABLE_H

#include <stddef.h>
#include <stdint.h>

#define JOB_PROGRAM_MAX	4096
#define JOB_DESC_MAX	63

typedef struct JobEntry {
	uint8_t id;
	uint8_t interface;
	char program[JOB_PROGRAM_MAX + 1];
	char description[JOB_DESC_MAX + 1];
	uint8_t stoppable;
} JobEntry;

extern const JobEntry jobTable[];
extern const size_t jobTableLen;

/* 0 with the table index of the control's job, 1 (status updated) otherwise. */
int job_lookup(unsigned lane, size_t *index);

/* 0 when the program exists, is a regular file and executable for us. */
int job_input_validate1(const char *program);

/* 0 when control and status name the same job and interface, else 1. */
int job_input_validate2(unsigned lane);

#endif /* JOB_TABLE_H */
