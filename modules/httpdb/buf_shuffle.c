/*
 * Image buffer tracking: two slots (current, in flight) over the IMG F2C
 * buffers. An update counts how many of the old and new slot references
 * name each image and releases an image when its last reference goes.
 */
#include <errno.h>
#include <string.h>

#include "buf_shuffle.h"
#include "kept_state.h"

int bufShufLock(HttpdbModuleData *d)
{
	int rc = pthread_mutex_lock(&d->bufShuf.mutexBufShuf);

	if (rc != 0) {
		ipsLogPrint(IPS_LOG_FATAL, __func__,
			    "Mutex locking error on mutexBufShuf: %s", strerror(rc));
		return 1;
	}
	return 0;
}

void bufShufUnlock(HttpdbModuleData *d)
{
	int rc = pthread_mutex_unlock(&d->bufShuf.mutexBufShuf);

	if (rc != 0)
		ipsLogPrint(IPS_LOG_FATAL, __func__,
			    "Mutex unlocking error on mutexBufShuf: %s", strerror(rc));
}

void send_release_msg(HttpdbModuleData *d, unsigned index)
{
	IpsMsg msg;
	uint32_t *word1;

	ipsLogPrint(IPS_LOG_DEBUG, __func__, "send_release_msg(%u)", index);
	memset(&msg, 0, sizeof(msg));
	msg.hdr.qTime = (uint32_t)ipsGetQTime();
	msg.hdr.eType = IPS_EVENT_TYPE_IMG_RELEASE;
	msg.hdr.prior = IPS_MSG_PRIO_NORMAL;
	msg.hdr.txMid = IPS_MID_HTTPDB;
	msg.img.imgIdx = (uint8_t)index;
	if (ipsMsgTxNoBlocking(ipsGetMbrTxMq(), &msg, IPS_MSG_LEN_IMG) == 0)
		return;

	/* the broker cannot take it: give the buffer back to the FPGA here */
	if (d->imgDir[IPS_COM_F2C].descTab && index < d->imgDir[IPS_COM_F2C].num) {
		word1 = &d->imgDir[IPS_COM_F2C].descTab[2 * index + 1];
		ipsShmClrBits32(word1, 1u);
	}
	ipsLogPrint(IPS_LOG_FATAL, __func__, "could not send img release msg to MBR!");
}

static const char *tf(int v)
{
	return v ? "true" : "false";
}

/* Zero, then count, each reference that takes part. */
static void countRefs(int8_t *refs, const int take[4], const unsigned idx[4])
{
	static const char *const name[4] = {
		"old_cur", "old_inflight", "newCurrentImgBuffer",
		"newInFlightImgBuffer"
	};
	int k;

	for (k = 0; k < 4; k++)
		if (take[k]) {
			refs[idx[k]] = 0;
			ipsLogPrint(IPS_LOG_DEBUG, "pointer_update", "refs[%s=%d]=0",
				    name[k], (int)idx[k]);
		}
	for (k = 0; k < 4; k++)
		if (take[k]) {
			refs[idx[k]]++;
			ipsLogPrint(IPS_LOG_DEBUG, "pointer_update", "refs[%s=%d]++",
				    name[k], (int)idx[k]);
		}
}

void pointer_update_locked(HttpdbModuleData *d, unsigned newCurrentImgBuffer,
			   unsigned curFlags, unsigned newInFlightImgBuffer,
			   unsigned inFlightFlags)
{
	BufShufState *s = &d->bufShuf;
	int A = s->currentValid != 0, B = s->inFlightValid != 0;
	unsigned oldCur = s->currentImgBuffer, oldInflight = s->inFlightImgBuffer;
	int C = (curFlags & 3u) == 3u, D = (inFlightFlags & 3u) == 3u;
	int curChanges = (curFlags & 2u) != 0, inFlightChanges = (inFlightFlags & 2u) != 0;
	const int take[4] = { A, B, C, D };
	const unsigned idx[4] = { oldCur, oldInflight,
				  newCurrentImgBuffer & 0xFFu,
				  newInFlightImgBuffer & 0xFFu };

	countRefs(s->refs, take, idx);

	/* apply the change */
	if (curChanges) {
		s->currentValid = (int32_t)(curFlags & 1u);
		s->currentImgBuffer = (uint8_t)newCurrentImgBuffer;
	}
	if (inFlightChanges) {
		s->inFlightValid = (int32_t)(inFlightFlags & 1u);
		s->inFlightImgBuffer = (uint8_t)newInFlightImgBuffer;
	}
	ipsLogPrint(IPS_LOG_DEBUG, "pointer_update",
		    "(%u,%s,%u,%s) -> (%u,(%s)%s,%u,(%s)%s)", oldCur, tf(A),
		    oldInflight, tf(B), newCurrentImgBuffer,
		    curChanges ? "known" : "unknown",
		    curChanges ? tf(curFlags & 1u) : "?", newInFlightImgBuffer,
		    inFlightChanges ? "known" : "unknown",
		    inFlightChanges ? tf(inFlightFlags & 1u) : "?");

	/* the next run must not release again what goes now */
	httpdbKeptSlots(d);

	/* drop the references the change ends; the last one releases */
	if (curChanges && A && s->refs[oldCur]-- == 1) {
		ipsLogPrint(IPS_LOG_DEBUG, "pointer_update",
			    "old current %u no longer needed - freeing", oldCur);
		send_release_msg(d, oldCur);
	}
	if (B && inFlightChanges && s->refs[oldInflight]-- == 1) {
		ipsLogPrint(IPS_LOG_DEBUG, "pointer_update",
			    "old inflight %u no longer needed - freeing", oldInflight);
		send_release_msg(d, oldInflight);
	}
}

void pointer_update(HttpdbModuleData *d, unsigned newCurrentImgBuffer,
		    unsigned curFlags, unsigned newInFlightImgBuffer,
		    unsigned inFlightFlags)
{
	if (bufShufLock(d))
		return;
	pointer_update_locked(d, newCurrentImgBuffer, curFlags,
			      newInFlightImgBuffer, inFlightFlags);
	bufShufUnlock(d);
}
