/*
 * Images an earlier run of the server left behind: those in its slots when
 * it died and those still waiting in its queue.
 */
#ifndef HTTPDB_LEFTOVER_IMAGES_H
#define HTTPDB_LEFTOVER_IMAGES_H

#include "httpdb_data.h"

/*
 * Takes the kept acquisition block (else the stored one, see below; a
 * block whose image does not fit an image section is dropped), then the
 * kept slots' images that are still held as the earlier run held them,
 * then drains /RXMQ_HTTPDB (IMG_DBENTER and IMG_ACQCONFIG are
 * taken as the receive thread takes them, anything else is dropped as at
 * every start). Each image goes through the slots: the newest stays
 * current and is served, every other one goes back through the broker.
 * Run after the library is up, before the receive thread starts. Returns
 * the number of images taken.
 */
unsigned httpdbTakeBackLeftovers(HttpdbModuleData *d);

/*
 * Without a kept version-100 block, httpdbTakeBackLeftovers takes the one
 * the image processing manager stored here, so that a server started after
 * the master's write still serves; tests point it elsewhere.
 */
extern const char *httpdbStoredAcqConfigPath;

#endif /* HTTPDB_LEFTOVER_IMAGES_H */
