/*
 * Images left behind by an earlier run of the server.
 *
 * A server killed in the middle of a stream held the image it served and
 * maybe one a request was still sending, and the broker went on queueing
 * IMG_DBENTER for it. Nobody else gives those buffers back; once all are
 * held acquisition stops. The kept slots (kept_state.c) name the first
 * ones, the queue the rest; all go through the slots as if just entered,
 * in the order they came, so only the newest stays.
 */
#include <stdio.h>
#include <string.h>

#include "buf_shuffle.h"
#include "fpga_data.h"
#include "kept_state.h"
#include "leftover_images.h"
#include "rx_thread.h"

const char *httpdbStoredAcqConfigPath = IPS_ACQ_CONFIG_FILE;

struct leftovers {
	HttpdbModuleData *d;
	unsigned n;
};

/*
 * A kept image, when the kept slot shows that the earlier run held it:
 * the owner bit alone does not, as it is set as well for an image the
 * manager still processes. Each once.
 */
static void takeKept(struct leftovers *l, uint8_t *taken, uint64_t slot)
{
	HttpdbModuleData *d = l->d;
	unsigned i;

	if (!slot)
		return;
	if (!httpdbKeptSlotHeld(d, slot, &i)) {
		ipsLogPrint(IPS_LOG_WARNING, "httpdbTakeBackLeftovers",
			    "Image[%u] named by the kept state is not the one an earlier run held: left alone",
			    i);
		return;
	}
	if (taken[i])
		return;
	taken[i] = 1;
	ipsLogPrint(IPS_LOG_WARNING, "httpdbTakeBackLeftovers",
		    "Image[%u] held by an earlier run is taken back", i);
	pointer_update(d, i, SLOT_SET, 0, SLOT_KEEP);
	l->n++;
}

static void takeQueued(const IpsMsg *msg, size_t len, void *ctx)
{
	struct leftovers *l = ctx;

	(void)len;
	switch (msg->hdr.eType) {
	case IPS_EVENT_TYPE_IMG_DBENTER:
		exe_IPS_EVENT_TYPE_IMG_DBENTER(l->d, msg);
		l->n++;
		break;
	case IPS_EVENT_TYPE_IMG_ACQCONFIG:
		exe_IPS_EVENT_TYPE_IMG_ACQCONFIG(l->d, msg);
		break;
	default:
		break;
	}
}

/*
 * Takes a version-100 block as if the broker had forwarded it, when the
 * manager's own fit check takes it; 1 if so. Another version is not for
 * this server; a bad size is dropped with a line.
 */
static int takeAcqConfig(HttpdbModuleData *d, const uint8_t *block, const char *source)
{
	unsigned width = acqConfigU16(block, ACQ_CONFIG_OFF_WIDTH);
	unsigned height = acqConfigU16(block, ACQ_CONFIG_OFF_HEIGHT);
	unsigned widthMax = acqConfigU16(block, ACQ_CONFIG_OFF_WIDTH_MAX);
	unsigned heightMax = acqConfigU16(block, ACQ_CONFIG_OFF_HEIGHT_MAX);
	uint32_t size = d->imgDir[IPS_COM_F2C].size;
	IpsMsg msg;

	if (acqConfigU16(block, 0) != ACQ_CONFIG_VERSION_100)
		return 0;
	if (!DataId_imageFits(width, height, widthMax, heightMax, size)) {
		ipsLogPrint(IPS_LOG_ERROR, "httpdbTakeBackLeftovers",
			    "%s acquisition block: image %ux%u in a %ux%u section does not fit a %u-byte buffer, dropped",
			    source, width, height, widthMax, heightMax, size);
		return 0;
	}
	memset(&msg, 0, sizeof(msg));
	msg.hdr.eType = IPS_EVENT_TYPE_IMG_ACQCONFIG;
	msg.hdr.txMid = IPS_MID_HTTPDB;
	memcpy(msg.acqConfig.config, block, IPS_ACQ_CONFIG_LEN);
	exe_IPS_EVENT_TYPE_IMG_ACQCONFIG(d, &msg);
	return 1;
}

/*
 * The block the manager stored when it took it from the master: what the
 * broker forwarded then went to a server that was not running, or to one
 * whose kept state is gone. The file is only read; a short or unknown one
 * is left to the manager.
 */
static int takeStoredAcqConfig(HttpdbModuleData *d)
{
	uint8_t block[IPS_ACQ_CONFIG_LEN + 1];
	size_t n;
	FILE *f = fopen(httpdbStoredAcqConfigPath, "rb");

	if (!f)
		return 0;
	n = fread(block, 1, sizeof(block), f);
	fclose(f);
	if (n != IPS_ACQ_CONFIG_LEN || !takeAcqConfig(d, block, "stored"))
		return 0;
	ipsLogPrint(IPS_LOG_INFO, "httpdbTakeBackLeftovers",
		    "acquisition configuration taken from %s", httpdbStoredAcqConfigPath);
	return 1;
}

/* The kept block, when it is good; a bad one is forgotten here too. */
static int takeKeptAcqConfig(HttpdbModuleData *d, const uint8_t *block)
{
	if (takeAcqConfig(d, block, "kept"))
		return 1;
	if (acqConfigU16(block, 0) == ACQ_CONFIG_VERSION_100)
		httpdbKeptForgetAcqConfig(d);
	return 0;
}

unsigned httpdbTakeBackLeftovers(HttpdbModuleData *d)
{
	struct leftovers l = { d, 0 };
	uint8_t taken[HTTPDB_IMG_REFS] = { 0 };
	uint8_t acq[IPS_ACQ_CONFIG_LEN];
	uint64_t inFlight, current, entering;
	int configured = 0;

	if (d->kept) {
		/* the slots change from here on: work from a copy */
		inFlight = __atomic_load_n(&d->kept->inFlight, __ATOMIC_ACQUIRE);
		current = __atomic_load_n(&d->kept->current, __ATOMIC_ACQUIRE);
		entering = __atomic_load_n(&d->kept->entering, __ATOMIC_ACQUIRE);
		memcpy(acq, d->kept->acqConfig, sizeof(acq));
		configured = takeKeptAcqConfig(d, acq);
		/* oldest first: the image in flight, the current one, one that
		 * was being entered */
		takeKept(&l, taken, inFlight);
		takeKept(&l, taken, current);
		takeKept(&l, taken, entering);
	}
	if (!configured)
		takeStoredAcqConfig(d);
	ipsMsgRxDrain(d->rxMq, takeQueued, &l);
	return l.n;
}
