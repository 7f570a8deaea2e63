/*
 * The receive thread "HTTPDB: MQ": images entered by the image processing
 * manager, acquisition configurations and the exit request, read from
 * /RXMQ_HTTPDB.
 */
#ifndef RX_THREAD_H
#define RX_THREAD_H

#include "httpdb_data.h"

/* Thread body (arg: the module record). */
void *rxMqReceiveThread(void *arg);

/* The handlers, also run by the tests on their own. */
void exe_IPS_EVENT_TYPE_IMG_DBENTER(HttpdbModuleData *d, const IpsMsg *msg);
void exe_IPS_EVENT_TYPE_IMG_ACQCONFIG(HttpdbModuleData *d, const IpsMsg *msg);

#endif /* RX_THREAD_H */
