/*
 * Images a manager that died left behind: buffers the FPGA handed over and
 * nobody will give back. A restarted manager hands them on before it takes
 * new images.
 */
#ifndef IPM_LEFTOVER_IMAGES_H
#define IPM_LEFTOVER_IMAGES_H

#include "ipm_data.h"

/*
 * Drains /RXMQ_IPM (the messages of the earlier run are dropped, as at
 * every start): an image whose IMG_READY was queued goes straight back to
 * the FPGA. Every other IMG F2C buffer the CPU side holds goes to the HTTP
 * image server, the one of the last result handed over first, and the
 * server gives each back once it no longer serves it. A buffer the broker
 * is announcing right now (IMG F2C handshake pending) is left to that
 * announcement. Run after ipmSetupModule, before the threads start.
 * Returns the number of images given back or handed on.
 */
unsigned ipmHandOnLeftoverImages(IpmModuleData *d);

#endif /* IPM_LEFTOVER_IMAGES_H */
