/*
 * Helpers shared by the library's own files; not part of its interface.
 */
#ifndef IPS_INTERNAL_H
#define IPS_INTERNAL_H

#include <stddef.h>

#include "ips_lib_data.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Thread-safe text of an errno value. */
const char *ipsErrText(int err, char *buf, size_t len);

/* Logs and refuses (1) MSC buffers too small for the largest frame. */
int ipsMscBufSizeCheck(const ZpdDrvCfgPara *cfg, const char *fnc);

/* Names a channel direction "IMG.F2C", "MSC.C2F", ... */
void ipsComDirSetName(IPS_COM_DIR *dir, unsigned chan, unsigned d);

/* Logs and refuses (1) a driver version outside the caret range of
 * IPS_DRV_VERSION_REQUIRED: major 0, minor at most 710. */
int ipsDrvVersionCheck(const uint32_t version[3]);

#ifdef __cplusplus
}
#endif

#endif /* IPS_INTERNAL_H */
