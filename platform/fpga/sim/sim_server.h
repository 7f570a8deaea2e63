/*
 * The daemon's socket: accepts clients and serves each connection on its
 * own thread, device requests (the driver's file operations) and control
 * requests (the FPGA model) alike.
 */
#ifndef SIM_SERVER_H
#define SIM_SERVER_H

/* Binds and listens at path (an old socket file there is replaced). */
int simServerListen(const char *path);
/* Starts the accepting thread. */
int simServerStart(void);
/* Stops accepting and removes the socket file. */
void simServerStop(void);

#endif /* SIM_SERVER_H */
