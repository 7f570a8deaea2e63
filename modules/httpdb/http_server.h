/*
 * The HTTP daemon of the image server and the loop that drives it from the
 * main thread with select.
 */
#ifndef HTTP_SERVER_H
#define HTTP_SERVER_H

#include "httpdb_data.h"

/* Starts the daemon on the port (one connection, 1 s time-out); 0 on success. */
int httpStart(HttpdbModuleData *d, unsigned port);

/* Stops the daemon unless it is already stopped. */
void httpStop(HttpdbModuleData *d);

/* One pass of the HTTP loop: wait for the daemon's sockets, the wake-up
 * pipe, a change to the kept state's file or the daemon's next time-out,
 * then let the daemon work. */
void handle_http(HttpdbModuleData *d);

/* Passes of handle_http until the module is asked to exit. */
void httpRunLoop(HttpdbModuleData *d);

#endif /* HTTP_SERVER_H */
