/*
 * Module framework library: configuration and life cycle of the library in a
 * module program. Includes the library's whole public interface.
 */
#ifndef IPS_LIB_H
#define IPS_LIB_H

#include <stdint.h>

#include "ips_log.h"
#include "ips_clock.h"
#include "ips_shm.h"
#include "ips_drv.h"
#include "ips_reg.h"
#include "ips_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IPS_MODULE_NAME_MAX	32

/* What a module tells the library before start-up. */
typedef struct IpsModuleCfg {
	char name[IPS_MODULE_NAME_MAX + 1];	/* "MBR", "IPM", ... */
	uint8_t moduleId;			/* 0..15 */
} IpsModuleCfg;

/*
 * Takes the log level 0..5 from the last command-line argument. 0 with the
 * level set (argc reduced by one when a level was taken), 1 for a level above
 * 5 ("Available argument: Logging Level [0-5]" on standard output).
 */
int ipsParseCmdLine(int *argc, char **argv, unsigned *level);

/* First call into the library: zeroes its state, stores level, name and id. */
int ipsLibConfigure(unsigned level, IpsModuleCfg cfg);

/* Closes the driver descriptor and destroys the library's mutexes. */
int ipsLibExit(void);

#ifdef __cplusplus
}
#endif

#endif /* IPS_LIB_H */
