/*
 * Messages the manager sends.
 */
#include <string.h>

#include "ipm_msg.h"

/* Clears the whole message first, so fields the caller leaves unset go out as zero. */
void ipmMsgInit(IpsMsg *msg, IpsEventType type, uint8_t prior)
{
	memset(msg, 0, sizeof(*msg));
	msg->hdr.qTime = (uint32_t)ipsGetQTime();
	msg->hdr.eType = (uint8_t)type;
	msg->hdr.prior = prior;
	msg->hdr.txMid = IPS_MID_IPM;
}
