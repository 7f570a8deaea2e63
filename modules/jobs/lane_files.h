/*
 * Lane files in /mnt/user/jobs: the 4-byte control and status blobs, the
 * input, output and staging entries handed to job programs, and the
 * recording of lane states in the status file.
 */
#ifndef LANE_FILES_H
#define LANE_FILES_H

#include "jobs_data.h"

int read_control_blob(unsigned lane, JobsControlBlob *blob);
int write_control_blob(unsigned lane, const JobsControlBlob *blob);
int read_status_blob(unsigned lane, JobsStatusBlob *blob);
int write_status_blob(unsigned lane, const JobsStatusBlob *blob);

/* Creates the missing entries of the lane; 0 or 1. */
int initLanes(void);

/* control := {1,0,0,0}; a status above 0 := {1,0,0,0}. 0, or -1. */
int clean_lane_state(unsigned lane);

/*
 * Records a state: reads the status, sets the state and writes it back; if
 * that fails, writes {1, 0, 0, -2} and gives 1.
 */
int lane_record_state(unsigned lane, int8_t state);

/* "<dir>/<kind>.<lane>" into buf. */
void lane_path(char *buf, size_t size, const char *kind, unsigned lane);

#endif /* LANE_FILES_H */
