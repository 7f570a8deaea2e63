/*
 * Control requests: the FPGA model's operations for the control tool and
 * tests.
 */
#ifndef SIM_CTL_H
#define SIM_CTL_H

#include <stddef.h>

#include "zoq_fpga_proto.h"

/*
 * Serves one control request. The answer header goes to *ans, its payload
 * into out (cap bytes, the length into *outLen).
 */
void simCtlServe(const ZfsMsg *req, const void *in, size_t inLen,
		 ZfsMsg *ans, void *out, size_t cap, size_t *outLen);

#endif /* SIM_CTL_H */
