/*
 * What the command reads through a loaded state: registers of BAR 0,
 * descriptor words, the configuration and buffer headers, each bounded by
 * what is really mapped.
 */
#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>

#include "drv_access.h"
#include "ips_shm.h"

/* Highest level passed on to the driver; set_logging_level takes an unsigned level, so 0 needs no
   check of its own. */
#define DRV_LOG_LEVEL_MAX 4

/* Copies n 32-bit words from shared memory, one atomic load each. */
static void copy_words(unsigned char *store, uint32_t *words, uint32_t n)
{
	/* Each word goes through v and memcpy because store is a plain byte buffer that need not be
	   aligned for 32-bit access. The bytes keep the host's order. */
	uint32_t i, v;

	for (i = 0; i < n; i++) {
		v = ipsShmRead32(&words[i]);
		memcpy(store + 4 * i, &v, 4);
	}
}

int set_logging_level(struct drv_state *st, uint8_t level, struct drv_why *why)
{
	ZpdIoctlArg arg;

	if (!st)
		return log_fail(why, "set_logging_level() with uninitialized state\n");
	/* This path uses log_stderr, not log_fail, so why stays untouched: level 7 prints a line,
	   reaches no ioctl and returns 0. */
	if (level > DRV_LOG_LEVEL_MAX) {
		log_stderr("invalid logging level %u\n", level);
		return 0;
	}
	/* Clears the whole argument block so that the words after w[0] reach the driver as zeros and
	   not as stack leftovers. */
	memset(&arg, 0, sizeof(arg));
	arg.w[0] = level;
	if (ioctl(st->fd, ZPD_IOCTL_CMD_SET_LOGGING_LEVEL, &arg) != 0)
		return log_fail(why, "set_logging_level(%u): ioctl failed: %s\n", level,
				strerror(errno));
	return 0;
}

int get_register_range(struct drv_state *st, uint32_t start, uint32_t count,
		       unsigned char *store, struct drv_why *why)
{
	/* The sum is taken in 64 bits because it could wrap in 32: start 4294967295 with count 2 gives
	   4294967297 here, not 1, and so fails the mapping check below. */
	uint64_t end = (uint64_t)start + count;
	uint32_t mapped;

	if (!st)
		return log_fail(why, "get_register_range() with uninitialized state\n");
	/* Only a warning: start 250 with count 10 ends at 260, is reported, and is still read if the
	   mapping reaches that far. */
	if (end > DRV_REG_WARN_LIMIT)
		log_stderr("requesting too many registers: start %u + count %u > %u\n", start, count,
			   (unsigned)DRV_REG_WARN_LIMIT);
	/* Never read past the mapping, whatever the warning allowed. */
	mapped = st->bar[st->reg_bar].len / 4;
	if (end > mapped)
		return log_fail(why, "get_register_range(start=%u, count=%u) exceeds mapped registers %u\n",
				start, count, mapped);
	/* start counts 32-bit registers, not bytes, so it is added after the cast: start 3 begins at
	   byte 12 of the BAR. */
	copy_words(store, (uint32_t *)st->bar[st->reg_bar].user + start, count);
	return 0;
}

/* The direction named by chan and dir, or NULL after the message. */
static struct drv_dir *desc_dir(struct drv_state *st, uint32_t chan, uint32_t dir,
				struct drv_why *why)
{
	/* Both indexes are checked before the address is formed; the message is already out when NULL
	   is returned, so callers just return 1. */
	if (chan >= DRV_CHAN_NUM) {
		log_fail(why, "get_desc_tab(chan=%u, ...) exceeds chan num %u\n", chan,
			 (unsigned)DRV_CHAN_NUM);
		return NULL;
	}
	if (dir >= DRV_DIR_NUM) {
		log_fail(why, "get_desc_tab(chan=%u, dir=%u, ...) exceeds dir num %u\n", chan, dir,
			 (unsigned)DRV_DIR_NUM);
		return NULL;
	}
	return &st->chan[chan][dir];
}

int get_desc_count(struct drv_state *st, uint32_t chan, uint32_t dir, uint32_t *store,
		   struct drv_why *why)
{
	struct drv_dir *d;

	if (!st)
		return log_fail(why, "get_desc_tab() with uninitialized state\n");
	if (!store)
		return log_fail(why, "get_desc_count() wass passed a NULL store\n");
	/* The number is the one map_channel stored at load; the driver is not asked again. */
	d = desc_dir(st, chan, dir, why);
	if (!d)
		return 1;
	*store = d->num;
	return 0;
}

int get_desc_tab(struct drv_state *st, uint32_t chan, uint32_t dir, unsigned char *store,
		 uint32_t *count, struct drv_why *why)
{
	struct drv_dir *d;
	uint32_t i, v;

	if (!st)
		return log_fail(why, "get_desc_tab() with uninitialized state\n");
	d = desc_dir(st, chan, dir, why);
	if (!d)
		return 1;
	/* Guards the caller's store, which holds 256 words. The load applies the tighter limit
	   DRV_BUF_MAX, 128, to the same number. */
	if (d->num > DRV_DESC_LIMIT)
		return log_fail(why, "desc_entry[] array size outlived! Needed %u have %u\n", d->num,
				(unsigned)DRV_DESC_LIMIT);
	/* A direction whose table handle was 0 at load has no mapping, although its descriptor count
	   may be above zero. */
	if (!d->desc_tab.user)
		return log_fail(why, "get_desc_tab(chan=%u, dir=%u, ...) has no descriptor table mapped\n",
				chan, dir);
	for (i = 0; i < d->num; i++) {
		/* word 1 of each 8-byte entry: owner, error, length */
		v = ipsShmRead32((uint32_t *)d->desc_tab.user + 2 * i + 1);
		/* The chosen words are packed without gaps: entry 3 is read from word 7 of the table and
		   lands at byte 12 of store. */
		memcpy(store + 4 * i, &v, 4);
	}
	*count = d->num;
	return 0;
}

int get_drv_cfg(struct drv_state *st, unsigned char *store, struct drv_why *why)
{
	if (!st)
		return log_fail(why, "get_drv_cfg() with uninitialized state\n");
	/* Copies 14 words, 56 bytes, from the state; store must have room for all of them. A later
	   change in the driver does not show here. */
	memcpy(store, st->cfg, sizeof(st->cfg));
	return 0;
}

int get_offset_header(struct drv_state *st, uint32_t chan, uint32_t dir, uint32_t buffer,
		      unsigned char *store, uint32_t *length, struct drv_why *why)
{
	struct drv_dir *d;
	const struct drv_buf *b;

	if (!st)
		return log_fail(why, "get_offset_header() with uninitialized state\n");
	if (!store)
		return log_fail(why, "get_offset_header() wass passed a NULL store\n");
	if (chan >= DRV_CHAN_NUM)
		return log_fail(why, "get_offset_header(chan=%u, ...) exceeds chan num %u\n", chan,
				(unsigned)DRV_CHAN_NUM);
	if (dir >= DRV_DIR_NUM)
		return log_fail(why, "get_offset_header(chan=%u, dir=%u, ...) exceeds dir num %u\n",
				chan, dir, (unsigned)DRV_DIR_NUM);
	d = &st->chan[chan][dir];
	/* Also keeps the index inside buf[], since the load refuses a num above DRV_BUF_MAX. With num
	   0 every buffer number is refused. */
	if (buffer >= d->num)
		return log_fail(why, "get_offset_header(chan=%u, dir=%u, buffer=%u) exceeds max buffer %u\n",
				chan, dir, buffer, d->num);
	b = &d->buf[buffer];
	/* map_buffers leaves user NULL from the first handle 0 onwards, so a buffer number below num
	   can still lack a mapping. */
	if (!b->user)
		return log_fail(why, "get_offset_header(chan=%u, dir=%u, buffer=%u) is not mapped\n",
				chan, dir, buffer);
	/* A buffer smaller than a header gives all it has. */
	*length = b->size < DRV_HEADER_SIZE ? b->size : DRV_HEADER_SIZE;
	/* *length is set only on this successful path, so callers must look at the return value before
	   using it. */
	memcpy(store, b->user, *length);
	return 0;
}
