/*
 * The operations of the driver extension on a loaded state: each returns 0,
 * or 1 after a message on standard error (kept in why).
 */
#ifndef DRV_ACCESS_H
#define DRV_ACCESS_H

#include <stdint.h>

#include "drv_log.h"
#include "drv_state.h"

#define DRV_REG_WARN_LIMIT	256	/* registers a request should stay within */
#define DRV_DESC_LIMIT		256	/* descriptors get_desc_tab copies at most */
#define DRV_HEADER_SIZE		512	/* bytes of a buffer's header */

/* Sends the logging level when it is 0..4; any other level is only
 * reported and still succeeds. */
int set_logging_level(struct drv_state *st, uint8_t level, struct drv_why *why);

/* Copies count registers of BAR 0 from register start into store
 * (count x 4 bytes); a range beyond the mapping is refused. */
int get_register_range(struct drv_state *st, uint32_t start, uint32_t count,
		       unsigned char *store, struct drv_why *why);

/* The number of descriptors of a channel direction. */
int get_desc_count(struct drv_state *st, uint32_t chan, uint32_t dir, uint32_t *store,
		   struct drv_why *why);

/* Word 1 of each descriptor of a channel direction into store, which holds
 * DRV_DESC_LIMIT x 4 bytes; *count gets the number of descriptors. */
int get_desc_tab(struct drv_state *st, uint32_t chan, uint32_t dir, unsigned char *store,
		 uint32_t *count, struct drv_why *why);

/* The DRV_CFG_WORDS configuration words read at load, as bytes. */
int get_drv_cfg(struct drv_state *st, unsigned char *store, struct drv_why *why);

/* The first DRV_HEADER_SIZE bytes of a buffer (all of a smaller one);
 * *length gets the number copied. */
int get_offset_header(struct drv_state *st, uint32_t chan, uint32_t dir, uint32_t buffer,
		      unsigned char *store, uint32_t *length, struct drv_why *why);

#endif /* DRV_ACCESS_H */
