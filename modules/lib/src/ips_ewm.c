/*
 * EWM registers (error, warning, message) and the module status byte.
 *
 * A register's value is captured and sent while the EWM mutex is held, so
 * the broker receives the values of one register in the order they arose;
 * a register whose send failed stays dirty and is sent again on the next
 * call for it, even when that call changes nothing.
 */
#include <string.h>

#include "ips_internal.h"

/* Sends register r's current value; caller holds the EWM mutex. */
static int sendRegister(IpsLibData *d, unsigned r)
{
	IpsMsg msg;
	int rc;

	memset(&msg, 0, sizeof(msg));
	msg.hdr.eType = IPS_EVENT_TYPE_EWM_REG_SET;
	msg.hdr.prior = IPS_MSG_PRIO_NORMAL;
	msg.hdr.txMid = d->moduleId;
	msg.ewmSet.value = d->ewmReg[r];
	msg.ewmSet.reg = (uint8_t)r;
	rc = ipsMsgSend(d->mbrRxMq, &msg, IPS_MSG_LEN_EWM_SET,
			IPS_MSG_TMO_ANSWER_MS, "ipsEwmRegisterSet");
	if (rc != 0)
		d->ewmDirty |= (uint8_t)(1u << r);
	else
		d->ewmDirty &= (uint8_t)~(1u << r);
	return rc != 0;
}

int ipsEwmRegisterSet(unsigned reg, unsigned bit, int status)
{
	IpsLibData *d = ipsGetLibData();
	uint64_t mask;
	int isSet, rc;

	if (reg >= IPS_EWM_REG_COUNT || bit > 63)
		return 1;
	mask = (uint64_t)1 << bit;

	pthread_mutex_lock(&d->ewmMutex);
	isSet = (d->ewmReg[reg] & mask) != 0;
	if (!status == !isSet) {
		/* no change: only an earlier failed send needs repeating */
		if (!(d->ewmDirty & (1u << reg))) {
			pthread_mutex_unlock(&d->ewmMutex);
			return 0;
		}
		ipsLogPrint(IPS_LOG_INFO, "ipsEwmRegisterSet",
			    "RESEND EWM Register[%u]", reg);
	} else if (status) {
		d->ewmReg[reg] |= mask;
		d->moduleStatus |= (uint8_t)(1u << reg);
		ipsLogPrint(IPS_LOG_ERROR, "ipsEwmRegisterSet",
			    "SET EWM Register[%d].bit:%d  Modul Status:%d",
			    (int)reg, (int)bit, d->moduleStatus);
	} else {
		d->ewmReg[reg] &= ~mask;
		if (d->ewmReg[reg] == 0)
			d->moduleStatus &= (uint8_t)~(1u << reg);
		ipsLogPrint(IPS_LOG_INFO, "ipsEwmRegisterSet",
			    "CLR EWM Register[%d].bit:%d  Modul Status:%d",
			    (int)reg, (int)bit, d->moduleStatus);
	}
	rc = sendRegister(d, reg);
	pthread_mutex_unlock(&d->ewmMutex);
	return rc;
}

int ipsEwmRegisterClr(unsigned reg)
{
	IpsLibData *d = ipsGetLibData();
	IpsMsg msg;
	int rc;

	if (reg >= IPS_EWM_REG_COUNT)
		return 1;

	pthread_mutex_lock(&d->ewmMutex);
	d->ewmReg[reg] = 0;
	d->moduleStatus &= (uint8_t)~(1u << reg);
	ipsLogPrint(IPS_LOG_ERROR, "ipsEwmRegisterClr",
		    "CLR EWM Register[%d]=0  Modul Status:%d", (int)reg,
		    d->moduleStatus);

	memset(&msg, 0, sizeof(msg));
	msg.hdr.eType = IPS_EVENT_TYPE_EWM_REG_CLR;
	msg.hdr.prior = IPS_MSG_PRIO_NORMAL;
	msg.hdr.txMid = d->moduleId;
	msg.ewmClr.reg = (uint8_t)reg;
	rc = ipsMsgSend(d->mbrRxMq, &msg, IPS_MSG_LEN_EWM_CLR,
			IPS_MSG_TMO_ANSWER_MS, "ipsEwmRegisterClr");
	if (rc != 0) {
		d->ewmDirty |= (uint8_t)(1u << reg);
	} else {
		d->ewmDirty &= (uint8_t)~(1u << reg);
		ipsLogPrint(IPS_LOG_INFO, "ipsEwmRegisterClr",
			    "CLR EWM Register[%d]", (int)reg);
	}
	pthread_mutex_unlock(&d->ewmMutex);
	return rc != 0;
}

uint64_t ipsEwmRegisterGet(unsigned reg)
{
	IpsLibData *d = ipsGetLibData();
	uint64_t v;

	if (reg >= IPS_EWM_REG_COUNT)
		return 0;
	pthread_mutex_lock(&d->ewmMutex);
	v = d->ewmReg[reg];
	pthread_mutex_unlock(&d->ewmMutex);
	return v;
}

uint8_t ipsGetModuleStatus(void)
{
	IpsLibData *d = ipsGetLibData();
	uint8_t sta;

	pthread_mutex_lock(&d->ewmMutex);
	sta = d->moduleStatus;
	pthread_mutex_unlock(&d->ewmMutex);
	return sta;
}
