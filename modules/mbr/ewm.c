/*
 * EWM accumulation: each module's last reported registers, ORed over the
 * registered modules into the FPGA's outputs.
 */
#include "ewm.h"
#include "mbr_regs.h"

/* Keeps the last value each module reported per register and drives each output with the OR over
   the registered modules. mbrEwmBind has to run first, because the other two functions write
   through the pointers it stores. */
static const uint32_t ewmOutOffset[IPS_EWM_REG_COUNT] = {
	ZPD_REG_EWM_ERROR, ZPD_REG_EWM_WARNING, ZPD_REG_EWM_MESSAGE,
};

static const char *const ewmText[IPS_EWM_REG_COUNT] = {
	"TYPE_ERROR:  0x%016llx",
	"TYPE_WARNING:0x%016llx",
	"TYPE_MESSAGE:0x%016llx",
};

void mbrEwmBind(MbrModuleData *d, uint8_t *bar)
{
	unsigned r;

	for (r = 0; r < IPS_EWM_REG_COUNT; r++)
		d->pEwmOutReg[r] = (uint64_t *)(void *)(bar + ewmOutOffset[r]);
}

/* The stored module values stay, so the next mbrEwmSet brings them back into its output. */
void mbrEwmClearOutputs(MbrModuleData *d)
{
	unsigned r;

	for (r = 0; r < IPS_EWM_REG_COUNT; r++)
		mbrRegWrite64(d->pEwmOutReg[r], 0);
}

int mbrEwmSet(MbrModuleData *d, const IpsMsg *msg)
{
	const char *fnc = "exe_IPS_EVENT_TYPE_EWM_REG_SET";
	unsigned id = msg->hdr.txMid;
	unsigned r = msg->ewmSet.reg;
	uint64_t acc = 0;
	unsigned i;

	if (!d->registry[id].registered) {
		ipsLogPrint(IPS_LOG_ERROR, fnc, "IPSM ID not registered");
		return 1;
	}
	/* an index past the three registers would write outside them */
	if (r >= IPS_EWM_REG_COUNT) {
		ipsLogPrint(IPS_LOG_ERROR, fnc, "Invalid Register Type");
		return 1;
	}

	d->registry[id].ewm[r] = msg->ewmSet.value;
	ipsLogPrint(IPS_LOG_INFO, fnc, ewmText[r],
		    (unsigned long long)msg->ewmSet.value);
	/* Recomputed from all entries so that bits can also clear: with 0x1 from one module, another
	   going from 0x6 to 0x2 changes the output from 0x7 to 0x3. */
	for (i = 0; i < MBR_MODULE_COUNT; i++)
		if (d->registry[i].registered)
			acc |= d->registry[i].ewm[r];
	ipsLogPrint(IPS_LOG_INFO, fnc, "Accumulated: 0x%016llx",
		    (unsigned long long)acc);
	mbrRegWrite64(d->pEwmOutReg[r], acc);
	return 0;
}
