/*
 * The driver extension's view of /dev/zoq_pcie_drv: the open device, BAR 0,
 * every IMG and MSC buffer and every descriptor table mapped into the
 * process, the configuration read at load and the NET and MSC rings.
 */
#ifndef DRV_STATE_H
#define DRV_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "drv_log.h"
#include "ring_man.h"
#include "zoq_pcie_drv_ioctl.h"

#define DRV_CHAN_NUM	3	/* NET, IMG, MSC */
#define DRV_DIR_NUM	2	/* F2C, C2F */
#define DRV_BUF_MAX	128	/* buffers per direction */
#define DRV_BAR_NUM	1	/* BARs mapped */
#define DRV_REG_BAR	0	/* BAR holding the registers */
#define DRV_CFG_WORDS	14	/* ZpdDrvCfgPara */

struct drv_buf {
	uint32_t hnd;
	uint32_t size;
	void *user;		/* NULL: not mapped */
};

/* One channel direction, user addresses in place of the driver's kernel
 * ones. */
struct drv_dir {
	char name[8];		/* "NET.F2C" ... "MSC.C2F" */
	uint32_t num;
	uint32_t size;
	uint32_t obj_hnd_range[2];
	uint32_t desc_tab_hnd;
	struct drv_buf buf[DRV_BUF_MAX];
	struct {
		size_t size;
		void *user;	/* NULL: not mapped */
	} desc_tab;
	uint32_t *reg_ring;	/* ring size, descriptor table, handshake */
	uint32_t *reg_desc_tab;
	uint32_t *reg_hsh;
	int has_ring;
	RingMan ring;
};

struct drv_bar {
	uint32_t hnd;
	uint32_t len;
	uint32_t kern_addr;
	uint32_t phys_addr;
	void *user;
};

struct drv_state {
	int fd;
	int bar_num;
	int reg_bar;
	struct drv_bar bar[DRV_BAR_NUM];
	uint32_t *fpga_status;
	uint32_t *cpu_ctrl;
	uint32_t *scratch64[3];	/* three 64-bit words cleared at load */
	uint32_t cfg[DRV_CFG_WORDS];
	struct drv_dir chan[DRV_CHAN_NUM][DRV_DIR_NUM];
};

/* Opens the device and maps everything; NULL after the messages (the
 * last failure also in why). */
struct drv_state *init_drv_state(struct drv_why *why);

/* Unmaps everything, closes the device, frees the rings and the state. */
void free_drv_state(void *state);

/* Maps length bytes of the object with that handle, read-write, shared;
 * NULL on failure. */
void *map_drv_handle(int fd, uint32_t handle, size_t length);

#endif /* DRV_STATE_H */
