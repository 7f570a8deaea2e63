/*
 * What the jobs module does with a lane's control file: the commands
 * (control_trigger), launching a job program (job_launch) and reaping
 * finished ones on the main thread (idleLoop).
 */
#ifndef JOB_CONTROL_H
#define JOB_CONTROL_H

#include <stddef.h>

/*
 * HOT (a notified write of the control file) or COLD (module start). 0 done,
 * -1 failed with the reason in the status file, or a completion code.
 */
int control_trigger(unsigned lane, int trigger);

/* Starts the table entry's program for the lane; 0, or 1 when not started. */
int job_launch(unsigned lane, size_t index, int trigger);

/* The main thread's loop: waits for launches and reaps job programs until bExit. */
void idleLoop(void);

#endif /* JOB_CONTROL_H */
