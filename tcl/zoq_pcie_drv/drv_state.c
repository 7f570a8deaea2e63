/*
 * Load and release of the driver extension's state: open the device, read
 * its configuration, map BAR 0, the buffers and descriptor tables.
 */
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "drv_state.h"
#include "ips_shm.h"

/* Indexed by channel, then direction, in the same order as dir_regs and st->chan. Each name has 7
   characters and with its terminator exactly fills drv_dir.name, so a longer one would overrun the
   strcpy in set_registers. */
static const char *const dir_names[DRV_CHAN_NUM][DRV_DIR_NUM] = {
	{ "NET.F2C", "NET.C2F" },
	{ "IMG.F2C", "IMG.C2F" },
	{ "MSC.F2C", "MSC.C2F" },
};

/* Ring-size register of each direction; descriptor-table and handshake
 * registers follow it. */
static const uint32_t dir_regs[DRV_CHAN_NUM][DRV_DIR_NUM] = {
	{ ZPD_REG_NET_F2C_RING, ZPD_REG_NET_C2F_RING },
	{ ZPD_REG_IMG_F2C_RING, ZPD_REG_IMG_C2F_RING },
	{ ZPD_REG_MSC_F2C_RING, ZPD_REG_MSC_C2F_RING },
};

/* Byte offset of the first half of each 64-bit word; the second half lies 4 bytes further on. */
static const uint32_t scratch_regs[3] = {
	ZPD_REG_TCL_CLEAR0, ZPD_REG_TCL_CLEAR1, ZPD_REG_TCL_CLEAR2,
};

/* BAR 0 must hold every register the state points at. */
#define DRV_BAR_LEN_MIN (ZPD_REG_MSC_C2F_HSH + 4)

void *map_drv_handle(int fd, uint32_t handle, size_t length)
{
	/* The handle travels as the mmap offset, counted in pages because mmap accepts only
	   page-aligned offsets: handle 5 with 4096-byte pages gives offset 20480. */
	void *p = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
		       (off_t)handle * sysconf(_SC_PAGESIZE));

	/* mmap reports failure as MAP_FAILED, which is not NULL. Turning it into NULL lets one test,
	   user != NULL, mean mapped everywhere, including in free_drv_state. */
	return p == MAP_FAILED ? NULL : p;
}

static uint32_t *reg_ptr(struct drv_state *st, uint32_t offset)
{
	/* Offsets are in bytes, hence the step through unsigned char; adding to a uint32_t pointer
	   would go four times too far. */
	return (uint32_t *)((unsigned char *)st->bar[st->reg_bar].user + offset);
}

static int drv_ioctl(struct drv_state *st, unsigned long cmd, ZpdIoctlArg *arg,
		     struct drv_why *why)
{
	if (ioctl(st->fd, cmd, arg) == 0)
		return 0;
	return log_fail(why, "ioctl(0x%08lx) failed: %s\n", cmd, strerror(errno));
}

static int read_drv_info(struct drv_state *st, struct drv_why *why)
{
	ZpdIoctlArg arg;
	char version[40];

	memset(&arg, 0, sizeof(arg));
	if (drv_ioctl(st, ZPD_IOCTL_CMD_GET_DRV_INFO, &arg, why))
		return 1;
	/* The driver's version is only logged; the load does not compare it with anything. */
	snprintf(version, sizeof(version), "%d.%d.%d", (int)arg.w[0], (int)arg.w[1], (int)arg.w[2]);
	log_stderr("...drv v%s\n", version);

	/* The block still holds the previous answer, so it is cleared before it is used for the next
	   request. */
	memset(&arg, 0, sizeof(arg));
	if (drv_ioctl(st, ZPD_IOCTL_CMD_GET_DRV_CFG_PARA, &arg, why))
		return 1;
	memcpy(st->cfg, arg.w, sizeof(st->cfg));
	return 0;
}

static int map_bars(struct drv_state *st, struct drv_why *why)
{
	ZpdIoctlArg arg;
	ZpdBarInfo info;
	int i;

	for (i = 0; i < st->bar_num; i++) {
		struct drv_bar *bar = &st->bar[i];

		memset(&arg, 0, sizeof(arg));
		arg.w[0] = (uint32_t)i;
		if (drv_ioctl(st, ZPD_IOCTL_CMD_GET_BAR_INFO, &arg, why))
			return 1;
		/* The request's index and the answer share arg.w, so the answer is copied out before the
		   next round overwrites it. */
		memcpy(&info, arg.w, sizeof(info));
		bar->phys_addr = info.physAddr;
		bar->kern_addr = info.kernAddr;
		bar->len = info.len;
		bar->hnd = info.hnd;
		/* Every register pointer must land inside the mapping. */
		if (i == st->reg_bar && bar->len < DRV_BAR_LEN_MIN)
			return log_fail(why, "mapp.BAR[%d]: len:%uByte below the %u bytes of the registers\n",
					i, bar->len, (unsigned)DRV_BAR_LEN_MIN);
		/* The pointer goes straight into the state, so a failure later in the load leaves this
		   mapping to free_drv_state. */
		bar->user = map_drv_handle(st->fd, bar->hnd, bar->len);
		if (!bar->user)
			return log_fail(why, "mapp.BAR[%d]: mapping hnd:%u failed: %s\n", i, bar->hnd,
					strerror(errno));
		log_stderr("mapp.BAR[%d]: phy:0x%08x cpu:0x%08x user:0x%08" PRIxPTR " len:%dByte hnd:%d\n",
			   i, bar->phys_addr, bar->kern_addr, (uintptr_t)bar->user, (int)bar->len,
			   (int)bar->hnd);
	}
	return 0;
}

/* Must run after map_bars, because reg_ptr builds on the BAR's mapping, and before map_channel,
   whose messages and rings use the names set here. */
static void set_registers(struct drv_state *st)
{
	int i, chan, dir;

	st->fpga_status = reg_ptr(st, ZPD_REG_FPGA_STATUS);
	st->cpu_ctrl = reg_ptr(st, ZPD_REG_CPU_CTRL);
	/* The 64-bit words are only 4-aligned: clear them as two halves. */
	for (i = 0; i < 3; i++) {
		st->scratch64[i] = reg_ptr(st, scratch_regs[i]);
		ipsShmWrite32(&st->scratch64[i][0], 0);
		ipsShmWrite32(&st->scratch64[i][1], 0);
	}
	for (chan = 0; chan < DRV_CHAN_NUM; chan++) {
		for (dir = 0; dir < DRV_DIR_NUM; dir++) {
			struct drv_dir *d = &st->chan[chan][dir];

			strcpy(d->name, dir_names[chan][dir]);
			d->reg_ring = reg_ptr(st, dir_regs[chan][dir]);
			d->reg_desc_tab = reg_ptr(st, dir_regs[chan][dir] + ZPD_REG_DESC_TAB_OFS);
			d->reg_hsh = reg_ptr(st, dir_regs[chan][dir] + ZPD_REG_HSH_OFS);
		}
	}
}

/* Maps the buffers of a direction until the first handle 0 (no NET buffer
 * has one). */
static int map_buffers(struct drv_state *st, struct drv_dir *d, struct drv_why *why)
{
	uint32_t j;

	/* Handles of a direction are consecutive: with obj_hnd_range[0] at 40, buffer 3 has handle 43.
	   The end of the range is only logged; num sets the bound. */
	for (j = 0; j < d->num; j++) {
		struct drv_buf *b = &d->buf[j];

		b->hnd = d->obj_hnd_range[0] + j;
		b->size = d->size;
		if (b->hnd == 0) {
			log_stderr("mapp.buffer.%s[%d]: Invalid Buffer handle => no mapping possible\n",
				   d->name, (int)j);
			/* Counts as success: this buffer and those after it keep the NULL from calloc, and the
			   load goes on with the descriptor table. */
			return 0;
		}
		b->user = map_drv_handle(st->fd, b->hnd, b->size);
		if (!b->user)
			return log_fail(why, "mapp.buffer.%s[%d]: mapping hnd:%u failed: %s\n", d->name,
					(int)j, b->hnd, strerror(errno));
		log_stderr("mapp.buffer.%s[%d]: user:0x%08" PRIxPTR " len:%dByte hnd:%d \n", d->name,
			   (int)j, (uintptr_t)b->user, (int)b->size, (int)b->hnd);
	}
	return 0;
}

/* The descriptor table, and the ring of a NET or MSC direction. */
static int map_desc_tab(struct drv_state *st, int chan, int dir, struct drv_why *why)
{
	struct drv_dir *d = &st->chan[chan][dir];

	/* Stored before mapping because free_drv_state needs the same length for munmap. */
	d->desc_tab.size = (size_t)d->num * ZPD_DESC_ENTRY_SIZE;
	if (d->desc_tab_hnd == 0) {
		log_stderr("mapp.descTab.%s[%d]: Invalid Buffer handle => no mapping possible\n",
			   d->name, dir);
		/* Returning here also skips the ring, so a direction without a table has has_ring 0. */
		return 0;
	}
	d->desc_tab.user = map_drv_handle(st->fd, d->desc_tab_hnd, d->desc_tab.size);
	if (!d->desc_tab.user)
		return log_fail(why, "mapp.descTab.%s[%d]: mapping hnd:%u failed: %s\n", d->name, dir,
				d->desc_tab_hnd, strerror(errno));
	log_stderr("mapp.descTab.%s[%d]: user:0x%08" PRIxPTR " len:%dByte hnd:%d\n", d->name, dir,
		   (uintptr_t)d->desc_tab.user, (int)d->desc_tab.size, (int)d->desc_tab_hnd);
	/* The IMG channel gets its table mapped but no ring. */
	if (chan == ZPD_CHAN_IMG)
		return 0;
	if (ringManInit(&d->ring, d->num, d->name) != RING_MAN_OK) {
		/* has_ring is still 0 at this point, so free_drv_state would pass this ring by; what
		   ringManInit left behind has to be released here. */
		ringManFree(&d->ring);
		return log_fail(why, "ringManInit.%s: num:%d failed\n", d->name, (int)d->num);
	}
	d->has_ring = 1;
	log_stderr("ringManInit.%s: num:%d\n", d->name, (int)d->num);
	return 0;
}

static int map_channel(struct drv_state *st, int chan, struct drv_why *why)
{
	ZpdIoctlArg arg;
	ZpdComChanInfo info;
	int dir;

	/* One request per channel answers for both directions, which the loop below then takes in
	   turn. */
	memset(&arg, 0, sizeof(arg));
	arg.w[0] = (uint32_t)chan;
	if (drv_ioctl(st, ZPD_IOCTL_CMD_GET_COM_CHAN_INFO, &arg, why))
		return 1;
	memcpy(&info, arg.w, sizeof(info));
	for (dir = 0; dir < DRV_DIR_NUM; dir++) {
		struct drv_dir *d = &st->chan[chan][dir];
		const ZpdComDirInfo *di = &info.dir[dir];

		d->num = di->num;
		d->size = di->bufSize;
		d->obj_hnd_range[0] = di->objHndRange[0];
		d->obj_hnd_range[1] = di->objHndRange[1];
		d->desc_tab_hnd = di->descTabHnd;
		log_stderr("readChanInfo(%s): num:%d len:%d objHndRange:[%d-%d] descTabHnd:%d\n",
			   d->name, (int)d->num, (int)d->size, (int)d->obj_hnd_range[0],
			   (int)d->obj_hnd_range[1], (int)d->desc_tab_hnd);
		/* The table of buffer entries is fixed. */
		if (d->num > DRV_BUF_MAX) {
			/* The failure leads to free_drv_state, which walks buf[] up to num; a num of 200 left
			   in place would take it past the 128 entries. */
			d->num = 0;
			return log_fail(why, "readChanInfo(%s): num:%u exceeds %u buffers\n", d->name,
					di->num, (unsigned)DRV_BUF_MAX);
		}
		if (map_buffers(st, d, why) || map_desc_tab(st, chan, dir, why))
			return 1;
	}
	return 0;
}

struct drv_state *init_drv_state(struct drv_why *why)
{
	/* Zeroed memory is what makes a partial load releasable: NULL pointers, num 0 and has_ring 0
	   all mean nothing to undo. */
	struct drv_state *st = calloc(1, sizeof(*st));
	int chan;

	if (!st) {
		log_fail(why, "initializing driver data: out of memory\n");
		return NULL;
	}
	/* Set before the first possible failure, since both map_bars and free_drv_state loop up to
	   bar_num. */
	st->bar_num = DRV_BAR_NUM;
	st->reg_bar = DRV_REG_BAR;

	st->fd = open(ZPD_DEVICE_PATH, O_RDWR | O_CLOEXEC);
	log_stderr("opening driver %s: %d\n", ZPD_DEVICE_PATH, st->fd);
	if (st->fd < 0) {
		log_fail(why, "opening driver %s: %s\n", ZPD_DEVICE_PATH, strerror(errno));
		goto fail;
	}
	if (read_drv_info(st, why) || map_bars(st, why))
		goto fail;
	/* The order is fixed: configuration and BAR first, then register pointers and names, then the
	   channels that rely on them. */
	set_registers(st);
	for (chan = 0; chan < DRV_CHAN_NUM; chan++)
		if (map_channel(st, chan, why))
			goto fail;

	/* Waits 10,000,000 ns, that is 10 ms, before the state is handed out. */
	nanosleep(&(struct timespec){ 0, 10 * 1000 * 1000L }, NULL);
	return st;

fail:
	free_drv_state(st);
	return NULL;
}

/* Takes void * so that it can serve as the Tcl command's delete callback. It accepts NULL and also
   a state whose load stopped halfway, releasing only what was acquired. */
void free_drv_state(void *state)
{
	struct drv_state *st = state;
	int chan, dir, i;
	uint32_t j;

	if (!st)
		return;
	for (chan = 0; chan < DRV_CHAN_NUM; chan++) {
		for (dir = 0; dir < DRV_DIR_NUM; dir++) {
			struct drv_dir *d = &st->chan[chan][dir];

			if (d->desc_tab.user)
				munmap(d->desc_tab.user, d->desc_tab.size);
			for (j = 0; j < d->num; j++)
				if (d->buf[j].user)
					munmap(d->buf[j].user, d->buf[j].size);
		}
	}
	for (i = 0; i < st->bar_num; i++)
		if (st->bar[i].user)
			munmap(st->bar[i].user, st->bar[i].len);
	/* A failed open leaves -1 here. The 0 from calloc, which would be standard input, never gets
	   this far because open assigns fd before any jump to fail. */
	if (st->fd >= 0)
		close(st->fd);
	for (chan = 0; chan < DRV_CHAN_NUM; chan++)
		for (dir = 0; dir < DRV_DIR_NUM; dir++)
			if (st->chan[chan][dir].has_ring)
				ringManFree(&st->chan[chan][dir].ring);
	free(st);
}
