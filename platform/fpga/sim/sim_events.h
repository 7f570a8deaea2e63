/*
 * The driver's event path as the daemon serves it: reads of event bytes
 * (blocking done here, so that no thread sleeps inside the driver and a
 * vanished client never swallows events), ioctls that queue events, and
 * the application-exit latch.
 *
 * The driver's 8-byte event FIFO drops bytes when full. APP_EXIT must not
 * get lost that way, so it is latched from the moment it is raised until a
 * reader has received it: whenever a read finds the FIFO empty while the
 * latch is set and no APP_EXIT byte is on its way to a reader, the vector
 * is raised again. Reads and raises are serialised, so this never adds a
 * second APP_EXIT behind one still queued.
 */
#ifndef SIM_EVENTS_H
#define SIM_EVENTS_H

#include <stddef.h>
#include <stdint.h>

struct kstub_file;

void simEvInit(void);

/* Raises a vector as the FPGA does (MSI); vector 6 sets the latch. */
void simEvRaise(unsigned int vector);

/* An ioctl on the file; GEN_APP_EXIT sets the latch. */
long simEvIoctl(struct kstub_file *f, unsigned int cmd, void *arg);

/*
 * Reads up to n event bytes. Blocking unless nonblock: waits until bytes
 * are queued, or gone(ctx) says the client went away (-ECONNRESET), or the
 * daemon stops (-ESHUTDOWN). The caller hands the bytes on and then calls
 * simEvDelivered with whether that worked.
 */
long simEvRead(struct kstub_file *f, uint8_t *buf, size_t n, int nonblock,
	       int (*gone)(void *ctx), void *ctx);
void simEvDelivered(const uint8_t *buf, long n, int ok);

/* Wakes every waiting reader for good. */
void simEvShutdown(void);

/* APP_EXIT vectors raised again by the latch. */
uint32_t simEvReraised(void);

/* Blocking reads that found no event and wait for one now. */
uint32_t simEvReadsBlocked(void);

#endif /* SIM_EVENTS_H */
