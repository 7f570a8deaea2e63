/*
 * Open files of the simulated device: one per open() of a client, shared
 * by every connection the client binds to it, released (the driver's
 * release operation) when the last of them closes.
 */
#ifndef SIM_FILES_H
#define SIM_FILES_H

#include <stdint.h>

struct kstub_file;

typedef struct SimFile {
	uint32_t id;
	int refs;
	struct kstub_file *kf;	/* opened non-blocking; waits are ours */
} SimFile;

/*
 * The driver's open. Without O_NONBLOCK in flags it waits, as the device
 * does, until the driver has seen the FPGA ready, or until gone(ctx) or the
 * daemon stops. 0 or -errno.
 */
int simFileOpen(int flags, int (*gone)(void *ctx), void *ctx, SimFile **out);
/* Another reference to an open file; null when the id names none. */
SimFile *simFileGet(uint32_t id);
void simFilePut(SimFile *f);
/* Releases every file (shutdown). */
void simFileCloseAll(void);
/* Opens that found the FPGA not ready and wait for it now. */
uint32_t simFilesOpening(void);

#endif /* SIM_FILES_H */
