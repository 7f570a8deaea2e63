/*
 * The image server's request handlers for the fuzz targets: one daemon of
 * the server's own handlers per exchange, one connection over a socket
 * pair, image 0 a well-formed 64 x 64 image in a 64 KiB buffer.
 */
#ifndef HTTPDB_FUZZ_SERVER_H
#define HTTPDB_FUZZ_SERVER_H

#include <stddef.h>
#include <stdint.h>

#include "httpdb_data.h"

/* A version-100 block for the 64 x 64 image. */
extern const uint8_t fuzzServerAcq[IPS_ACQ_CONFIG_LEN];

/* The state the next request meets: the acquisition block, and whether
 * image 0 is current (else no image is). */
void fuzzServerReset(const uint8_t acq[IPS_ACQ_CONFIG_LEN], int current);

/*
 * Sends req, half-closes and reads until the server closes (or a bounded
 * number of passes); then stops the daemon. Aborts when the request kept
 * the image in flight or the JPEG output buffer, or moved the current
 * image.
 */
void fuzzServerExchange(const uint8_t *req, size_t len);

#endif
