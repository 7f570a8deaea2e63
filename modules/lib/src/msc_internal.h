/* Helpers shared by the dispatcher steps inside the library. */
#ifndef IPS_MSC_INTERNAL_H
#define IPS_MSC_INTERNAL_H

#include <sys/types.h>

#include "ips_msc.h"

/* DMA buffer idx (an IMG C2F buffer), or NULL when idx is not below the count. */
IpsComBuf *mscDmaBuffer(uint32_t idx);

/* Payload room of a frame buffer (size less the header, 0 for tiny ones). */
uint32_t mscFramePayloadRoom(const IpsComBuf *buf);

/* Answer payload of n bytes fits? Logs when it does not. */
int mscTxFits(const MscReqCtx *ctx, uint32_t n, const char *fnc);

/* Reads/writes exactly n bytes unless an error or end of file intervenes;
 * returns the bytes moved or -1 with errno set. */
ssize_t mscReadFull(int fd, void *dst, size_t n);
ssize_t mscWriteFull(int fd, const void *src, size_t n);

/* Reads the 16-bit path length and the path into the descriptor's name.
 * 0 on success; 1 with CEC 15 set. */
int mscFileTakePath(MscReqCtx *ctx);

/* A file size as the 32-bit objLenByte carries it (saturated). */
uint32_t mscFileLen32(off_t size);

#endif
