/*
 * Acquisition configuration object (object 0): the 22-byte block written by
 * the fieldbus master, checked, applied to the vision runtime and, once the
 * runtime accepted it, kept, forwarded to the HTTP image server and stored
 * in its file; re-read at start.
 */
#ifndef ACQ_CONFIG_H
#define ACQ_CONFIG_H

#include <stdint.h>

#include "ipm_data.h"

/*
 * Completion code for a block: 0 valid; 33 unknown version; 10 when the
 * image is larger than its section or the section does not fit an input
 * buffer of inputSize bytes behind the sections in front of it.
 */
uint32_t ipmAcqConfigCheck(const ipsm_acq_config_versioned *cfg,
			   uint32_t inputSize);

/* Write callback of object 0. */
void mscObj_writeAcqConfig(MscReqCtx *ctx);

/*
 * Re-reads the stored block into the record; a block that fails the checks
 * is dropped and its file removed. 0, or 1 when the file could not be
 * examined.
 */
int ipmAcqConfigReread(IpmModuleData *d);

/*
 * Applies the record's block to the runtime when it holds one; 0, or 1 when
 * the runtime refused it: the block is then dropped and its file removed.
 */
int ipmAcqConfigApply(IpmModuleData *d);

#endif /* ACQ_CONFIG_H */
