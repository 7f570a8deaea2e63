/*
 * Registration of a module's receive queue with the broker.
 */
#include <string.h>

#include "ips_internal.h"

/* Refuses ids above 15. */
static int checkModuleId(unsigned id, const char *fnc)
{
	if (id > IPS_MID_MAX) {
		ipsLogPrint(IPS_LOG_ERROR, fnc, "Invalid IPS Module ID: %d", (int)id);
		return 1;
	}
	return 0;
}

/* A foreign id is sent all the same, after a warning. */
static void warnAlienId(unsigned id, const char *fnc)
{
	if (id != ipsGetLibData()->moduleId)
		ipsLogPrint(IPS_LOG_WARNING, fnc, "Alien IPS moduleId: %d", (int)id);
}

static void buildHeader(IpsMsg *msg, IpsEventType type, unsigned id)
{
	memset(msg, 0, sizeof(*msg));
	msg->hdr.eType = (uint8_t)type;
	msg->hdr.prior = IPS_MSG_PRIO_NORMAL;
	msg->hdr.txMid = (uint8_t)id;
}

int ipsModuleRegister(unsigned moduleId, const char *mqName)
{
	size_t len = mqName ? strlen(mqName) : 0;
	IpsMsg msg;

	if (checkModuleId(moduleId, "ipsModuleRegister"))
		return 1;
	if (len < IPS_MQ_NAME_LEN_MIN || len > IPS_MQ_NAME_LEN_MAX) {
		ipsLogPrint(IPS_LOG_ERROR, "ipsModuleRegister",
			    "Invalid MQ Name length: %d", (int)len);
		return 1;
	}
	warnAlienId(moduleId, "ipsModuleRegister");

	/* the name is NUL-padded by the zeroed message when shorter */
	buildHeader(&msg, IPS_EVENT_TYPE_REGISTER_IPSM, moduleId);
	msg.reg.nameLen = (uint16_t)len;
	memcpy(msg.reg.name, mqName, len);
	return ipsMsgSend(ipsGetLibData()->mbrRxMq, &msg, IPS_MSG_LEN_REGISTER,
			  IPS_MSG_TMO_REGISTER_MS, "ipsModuleRegister") != 0;
}

int ipsModuleUnregister(unsigned moduleId)
{
	IpsMsg msg;

	if (checkModuleId(moduleId, "ipsModuleUnregister"))
		return 1;
	warnAlienId(moduleId, "ipsModuleUnregister");
	buildHeader(&msg, IPS_EVENT_TYPE_UNREGISTER_IPSM, moduleId);
	return ipsMsgSend(ipsGetLibData()->mbrRxMq, &msg, IPS_MSG_HDR_LEN,
			  IPS_MSG_TMO_REGISTER_MS, "ipsModuleUnregister") != 0;
}
