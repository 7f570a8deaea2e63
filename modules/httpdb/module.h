/*
 * Start and stop of the HTTP image server module.
 */
#ifndef MODULE_H
#define MODULE_H

#include "httpdb_data.h"

/*
 * Zeroes the record and brings the module up: library, receive queue,
 * channel directories, receive thread, HTTP daemon on port 8080, JPEG
 * encoder, registration with the broker. libInit is the library's start-up
 * against the driver (ipsLibInit in the program). 0, or 1 after logging
 * the failed step.
 */
int moduleInit(HttpdbModuleData *d, unsigned level, int (*libInit)(void));

/*
 * Unregisters, stops the daemon, returns every image still held, stops the
 * receive thread and removes the queue, then shuts the library down.
 */
void moduleExit(HttpdbModuleData *d);

#endif /* MODULE_H */
