/*
 * Library start-up against the PCIe driver and the driver services of the
 * library: mapped COM channel directories, the BAR 0 window, the driver's
 * configuration, version and descriptor, and the application-exit request.
 */
#ifndef IPS_DRV_H
#define IPS_DRV_H

#include <stdint.h>
#include <mqueue.h>

#include "ips_shm.h"
#include "zoq_pcie_drv_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Channel numbers of ipsGetComDir (the driver's numbering). */
#define IPS_COM_CHAN_IMG	ZPD_CHAN_IMG
#define IPS_COM_CHAN_MSC	ZPD_CHAN_MSC
/* Index of a direction within a channel pair. */
#define IPS_COM_F2C		ZPD_DIR_F2C
#define IPS_COM_C2F		ZPD_DIR_C2F

#define IPS_COM_DIR_BUF_MAX	128	/* buffers per direction */
#define IPS_COM_DIR_NAME_LEN	52

/* Smallest MSC buffer the library accepts: a frame of the largest payload. */
#define IPS_MSC_BUF_SIZE_MIN	16384u

/* The driver version range the library accepts (caret rule on this base). */
#define IPS_DRV_VERSION_REQUIRED "0.710.0"

/*
 * One 32-bit handshake register per channel direction in BAR 0; accessed
 * only through ipsShmRead32/ipsShmWrite32 (ips_shm.h).
 */
typedef uint32_t ComHandshakeReg;

/* One buffer of a channel direction. */
typedef struct IpsComBuf {
	uint32_t index;		/* index within the direction */
	uint32_t state;		/* 0 from the library; free for the module */
	uint32_t size;		/* buffer length in bytes */
	uint8_t *addr;		/* the buffer mapped into the process */
} IpsComBuf;

/* One direction of a mapped COM channel. */
typedef struct IPS_COM_DIR {
	IpsComBuf buf[IPS_COM_DIR_BUF_MAX];	/* 0..num-1 in use, rest zero */
	char name[IPS_COM_DIR_NAME_LEN];	/* "IMG.F2C", "MSC.C2F", ... */
	ComHandshakeReg *pComCrtl;	/* null from the library; set by the module */
	uint32_t *descTab;		/* descriptor table, 2 words per buffer */
	uint32_t num;			/* buffers (and descriptors) */
	uint32_t size;			/* buffer length in bytes */
} IPS_COM_DIR;

/* Whether the CPU side holds buffer i (its descriptor's owner bit is set);
 * 0 for an index outside the direction. */
static inline int ipsComBufHeld(const IPS_COM_DIR *dir, uint32_t i)
{
	return i < dir->num && dir->descTab &&
	       (ipsShmRead32(&dir->descTab[2 * i + 1]) & ZPD_DESC_OWNER);
}

/* The BAR 0 window as mapped into the process. */
typedef struct IpsPcieMapInfo {
	uint32_t reserved[2];	/* always 0 */
	uint32_t barLen;	/* length of BAR 0 in bytes */
	void *barAddr;		/* where BAR 0 is mapped */
} IpsPcieMapInfo;

/*
 * Opens the driver, checks its version, reads its configuration, maps the
 * IMG and MSC channels and BAR 0 and opens the broker's queues write-only.
 */
int ipsLibInit(void);

/* Copies the IMG (1) or MSC (2) pair, F2C then C2F, into dir[0], dir[1]. */
int ipsGetComDir(unsigned chan, IPS_COM_DIR dir[2]);

/* Fills the BAR 0 window description (all zero before ipsLibInit). */
int ipsGetPcieMapInfo(IpsPcieMapInfo *info);

/* Reads the driver configuration again; the output stays zero on failure. */
int ipsDrvGetCfgPara(ZpdDrvCfgPara *cfg);

/* Prints nothing; kept for the broker's debug path. */
int ipsDrvCfgPrint(const ZpdDrvCfgPara *cfg);

/* Asks the driver to raise APP_EXIT; allowed only for the broker (id 0). */
int ipsDrvGenAppExit(void);

/* The driver descriptor for the broker (id 0), 0 for every other module. */
int ipsGetDrvFd(void);

/* The driver version read by ipsLibInit. */
void ipsGetDrvVersion(uint32_t *major, uint32_t *minor, uint32_t *patch);

/*
 * Sets the access mode of a queue the module has just created to 0660: the
 * modules and job programs share one service user and group.
 */
int ipsLibMqPerms(const char *name, mqd_t mq);

#ifdef __cplusplus
}
#endif

#endif /* IPS_DRV_H */
