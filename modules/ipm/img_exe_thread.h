/*
 * Thread "IPM: IMG": serves /IPEMQ_IPM, the requests of object 1 whose
 * images are all locked, and PROCESS_EXIT.
 */
#ifndef IMG_EXE_THREAD_H
#define IMG_EXE_THREAD_H

#include "ipm_data.h"

/* Thread entry; the argument is the module record. */
void *imgProcExeThread(void *arg);

/* Handles one message of /IPEMQ_IPM. */
void ipmExeHandle(IpmModuleData *d, const IpsMsg *msg, size_t len);

#endif /* IMG_EXE_THREAD_H */
