/*
 * Fieldbus (POWERLINK) log entries sent to the broker.
 */
#include <string.h>

#include "ips_internal.h"

/* Packs fieldbus log entries into messages for the broker's receive queue. The error, warning and
   info wrappers fix the severity, ipsPlkLogSev fixes the domain, ipsPlkLog builds the entry, and
   ipsPlkLogEntry copies it into a message and sends it. Each returns 0 or 1, and sends fail until
   ipsLibInit has opened the queue. */
int ipsPlkLogEntry(const IpsPlkLogEntry *entry)
{
	IpsLibData *d = ipsGetLibData();
	IpsMsg msg;

	if (!entry)
		return 1;
	memset(&msg, 0, sizeof(msg));
	msg.hdr.eType = IPS_EVENT_TYPE_LOG_ENTRY;
	msg.hdr.prior = IPS_MSG_PRIO_NORMAL;
	msg.hdr.txMid = d->moduleId;
	msg.logEntry.entry = *entry;
	return ipsMsgSend(d->mbrRxMq, &msg, IPS_MSG_LEN_LOG_ENTRY,
			  IPS_MSG_TMO_ANSWER_MS, "ipsPlkLog") != 0;
}

int ipsPlkLog(unsigned severity, unsigned domain, uint8_t subdevice,
	      uint16_t errorCode, uint16_t info1, uint32_t info2)
{
	IpsPlkLogEntry e;

	memset(&e, 0, sizeof(e));
	e.errorCode = errorCode;
	e.subdevice = subdevice;
	/* Severity takes the top two bits, domain the lower six: severity 2 with domain 5 gives 128 +
	   5 = 133. Larger values are cut, so severity 5 is stored as 1. */
	e.sevDomain = (uint8_t)((severity << 6) | (domain & 0x3Fu));
	e.info1 = info1;
	e.info2 = info2;
	return ipsPlkLogEntry(&e);
}

int ipsPlkLogSev(unsigned severity, uint8_t subdevice, uint16_t errorCode,
		 uint16_t info1, uint32_t info2)
{
	return ipsPlkLog(severity, IPS_PLK_DOMAIN_IPS, subdevice, errorCode,
			 info1, info2);
}

int ipsPlkLogError(uint8_t subdevice, uint16_t errorCode, uint16_t info1,
		   uint32_t info2)
{
	return ipsPlkLogSev(IPS_PLK_SEV_ERROR, subdevice, errorCode, info1,
			    info2);
}

int ipsPlkLogWarning(uint8_t subdevice, uint16_t errorCode, uint16_t info1,
		     uint32_t info2)
{
	return ipsPlkLogSev(IPS_PLK_SEV_WARNING, subdevice, errorCode, info1,
			    info2);
}

int ipsPlkLogInfo(uint8_t subdevice, uint16_t errorCode, uint16_t info1,
		  uint32_t info2)
{
	return ipsPlkLogSev(IPS_PLK_SEV_INFO, subdevice, errorCode, info1,
			    info2);
}
