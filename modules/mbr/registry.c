/*
 * Registry of module queues, the count of required modules and the readiness
 * bits appReady, visReady and dbReady in the CPU control register.
 */
#include <fcntl.h>
#include <string.h>

#include "mbr_regs.h"
#include "mbr_state.h"
#include "registry.h"

static const unsigned requiredModuleIds[MBR_REQUIRED_COUNT] = {
	IPS_MID_MBR, IPS_MID_SYS, IPS_MID_IPM, IPS_MID_JOBS,
};

static int isRequired(unsigned id)
{
	unsigned i;

	for (i = 0; i < MBR_REQUIRED_COUNT; i++)
		if (requiredModuleIds[i] == id)
			return 1;
	return 0;
}

void mbrRegistryInit(MbrModuleData *d)
{
	unsigned i;

	for (i = 0; i < MBR_MODULE_COUNT; i++) {
		memset(&d->registry[i], 0, sizeof(d->registry[i]));
		d->registry[i].mqHnd = -1;
	}
	d->requiredCnt = 0;
	d->requiredNum = MBR_REQUIRED_COUNT;
}

static int appReadyNow(const MbrModuleData *d)
{
	return d->registry[IPS_MID_MBR].registered &&
	       d->registry[IPS_MID_SYS].registered &&
	       d->registry[IPS_MID_JOBS].registered;
}

/* Readiness after a required module came. */
static void readinessOnRegister(MbrModuleData *d, unsigned id)
{
	const char *fnc = "exe_IPS_EVENT_TYPE_REGISTER_IPSM";

	if (d->requiredCnt == d->requiredNum) {
		mbrRegSetBits32(d->pCpuCtrlReg, ZPD_CPU_CTRL_APP_READY |
				ZPD_CPU_CTRL_VIS_READY | ZPD_CPU_CTRL_DB_READY);
		ipsLogPrint(IPS_LOG_INFO, fnc,
			    "All required IPS Moduls are registered now");
		return;
	}
	if (id == IPS_MID_IPM)
		mbrRegSetBits32(d->pCpuCtrlReg, ZPD_CPU_CTRL_VIS_READY);
	else
		mbrRegAssignBits32(d->pCpuCtrlReg, ZPD_CPU_CTRL_APP_READY,
				   appReadyNow(d));
}

/* Opens the announced queue; -1 when it cannot be opened. */
static mqd_t openModuleQueue(const char *name)
{
	return mq_open(name, O_RDWR);
}

void mbrRegister(MbrModuleData *d, const IpsMsg *msg)
{
	const char *fnc = "exe_IPS_EVENT_TYPE_REGISTER_IPSM";
	unsigned id = msg->hdr.txMid;
	IpsmEntry *e = &d->registry[id];
	IpsmEntry fresh;
	mqd_t mq;

	if (e->registered) {
		ipsLogPrint(IPS_LOG_ERROR, fnc, "IPSM %d already exist)", (int)id);
		return;
	}
	memset(&fresh, 0, sizeof(fresh));
	fresh.mqHnd = -1;
	if (msg->reg.nameLen > IPS_MQ_NAME_LEN_MAX) {
		ipsLogPrint(IPS_LOG_ERROR, fnc,
			    "Invalid IPSM %d MSG Queue Name Length", (int)id);
		goto store;
	}
	memcpy(fresh.qName, msg->reg.name, msg->reg.nameLen);
	fresh.qName[msg->reg.nameLen] = '\0';
	mq = openModuleQueue(fresh.qName);
	if (mq == (mqd_t)-1) {
		ipsLogPrint(IPS_LOG_ERROR, fnc, "Unable to open MQ: %s", fresh.qName);
		goto store;
	}
	fresh.mqHnd = (int32_t)mq;
	fresh.registered = 1;
	ipsLogPrint(IPS_LOG_DEBUG, fnc, "%s", fresh.qName);
	ipsLogPrint(IPS_LOG_INFO, fnc, "IPSM %d has been successfully registered",
		    (int)id);

store:
	/* the driver event thread may be reading the entry right now */
	pthread_rwlock_wrlock(&d->regLock);
	*e = fresh;
	pthread_rwlock_unlock(&d->regLock);
	if (!e->registered)
		return;

	if (!isRequired(id)) {
		ipsLogPrint(IPS_LOG_DEBUG, fnc, "IPSM %d is not required", (int)id);
		return;
	}
	d->requiredCnt++;
	e->required = 1;
	ipsLogPrint(IPS_LOG_DEBUG, fnc, "Missing IPS Moduls: %d",
		    (int)(d->requiredNum - d->requiredCnt));
	readinessOnRegister(d, id);
}

void mbrUnregister(MbrModuleData *d, unsigned id)
{
	const char *fnc = "exe_IPS_EVENT_TYPE_UNREGISTER_IPSM";
	IpsmEntry *e = &d->registry[id];

	if (!e->registered) {
		ipsLogPrint(IPS_LOG_WARNING, fnc, "IPSM %d has never existed", (int)id);
		return;
	}

	/* close the handle, not just forget it: modules register many times */
	pthread_rwlock_wrlock(&d->regLock);
	e->registered = 0;
	if (e->mqHnd != -1)
		mq_close((mqd_t)e->mqHnd);
	e->mqHnd = -1;
	pthread_rwlock_unlock(&d->regLock);

	if (e->required) {
		e->required = 0;
		d->requiredCnt--;
		ipsLogPrint(IPS_LOG_ERROR, fnc, "Loss of a required IPSM %d", (int)id);
		ipsLogPrint(IPS_LOG_DEBUG, fnc, "Missing IPS Moduls: %d",
			    (int)(d->requiredNum - d->requiredCnt));
	} else {
		ipsLogPrint(IPS_LOG_INFO, fnc,
			    "IPSM %d has been successfully logged out", (int)id);
	}

	switch (id) {
	case IPS_MID_IPM:
		mbrRegClrBits32(d->pCpuCtrlReg, ZPD_CPU_CTRL_VIS_READY);
		ipsLogPrint(IPS_LOG_DEBUG, fnc, "SET: visReady=0");
		break;
	case IPS_MID_HTTPDB:
		mbrRegClrBits32(d->pCpuCtrlReg, ZPD_CPU_CTRL_DB_READY);
		ipsLogPrint(IPS_LOG_DEBUG, fnc, "SET: dbReady=0");
		break;
	case IPS_MID_MBR:
	case IPS_MID_SYS:
		mbrRegAssignBits32(d->pCpuCtrlReg, ZPD_CPU_CTRL_APP_READY,
				   d->registry[IPS_MID_MBR].registered &&
				   d->registry[IPS_MID_SYS].registered);
		ipsLogPrint(IPS_LOG_DEBUG, fnc, "SET: appReady=0");
		break;
	default:
		break;
	}
}

int mbrRegistryIsRegistered(MbrModuleData *d, unsigned id)
{
	int r;

	if (id >= MBR_MODULE_COUNT)
		return 0;
	pthread_rwlock_rdlock(&d->regLock);
	r = d->registry[id].registered != 0;
	pthread_rwlock_unlock(&d->regLock);
	return r;
}

int mbrRegistryWaitRegistered(MbrModuleData *d, unsigned id, unsigned ms)
{
	unsigned waited;

	for (waited = 0; !mbrRegistryIsRegistered(d, id); waited++) {
		if (waited >= ms)
			return 1;
		mbrSleepMs(1);
	}
	return 0;
}

int mbrRegistrySend(MbrModuleData *d, unsigned id, const IpsMsg *msg, size_t len)
{
	int r = MBR_NOT_REGISTERED;

	if (id >= MBR_MODULE_COUNT)
		return r;
	pthread_rwlock_rdlock(&d->regLock);
	if (d->registry[id].registered)
		r = ipsMsgTxNoBlocking((mqd_t)d->registry[id].mqHnd, msg, len) ?
			    MBR_SEND_FAILED : MBR_SENT;
	pthread_rwlock_unlock(&d->regLock);
	return r;
}

static int queueExists(const char *name)
{
	mqd_t mq = mq_open(name, O_RDWR);

	if (mq == (mqd_t)-1)
		return 0;
	mq_close(mq);
	return 1;
}

/* The system's modules by their own queues: a module that has not
 * registered yet is known by its queue alone. */
static const struct {
	unsigned id;
	const char *qName;
} knownQueues[] = {
	{ IPS_MID_SYS, IPS_MQ_NAME_RX_SYS },
	{ IPS_MID_IPM, IPS_MQ_NAME_RX_IPM },
	{ IPS_MID_HTTPDB, IPS_MQ_NAME_RX_HTTPDB },
	{ IPS_MID_JOBS, IPS_MQ_NAME_RX_JOBS },
};

/*
 * A module that is not registered right now hears the exit too while its
 * queue is there: the manager unregisters for as long as it loads a
 * program, and one that has just started may not have registered yet (its
 * registration waits in the broker's queue, which the exit empties); either
 * would run on after everything else ended. A module that ended took its
 * queue along.
 */
void mbrRegistryExitAll(MbrModuleData *d)
{
	unsigned id, k;
	const IpsmEntry *e;

	pthread_rwlock_rdlock(&d->regLock);
	for (id = 0; id < MBR_MODULE_COUNT; id++) {
		e = &d->registry[id];
		if (e->registered || (e->qName[0] && queueExists(e->qName)))
			ipsGenExitMsg(e->qName);
	}
	for (k = 0; k < sizeof(knownQueues) / sizeof(knownQueues[0]); k++) {
		e = &d->registry[knownQueues[k].id];
		if (!e->registered && strcmp(e->qName, knownQueues[k].qName) != 0 &&
		    queueExists(knownQueues[k].qName))
			ipsGenExitMsg(knownQueues[k].qName);
	}
	pthread_rwlock_unlock(&d->regLock);
}

void mbrRegistryClose(MbrModuleData *d)
{
	unsigned id;

	pthread_rwlock_wrlock(&d->regLock);
	for (id = 0; id < MBR_MODULE_COUNT; id++) {
		if (d->registry[id].mqHnd != -1)
			mq_close((mqd_t)d->registry[id].mqHnd);
		d->registry[id].mqHnd = -1;
		d->registry[id].registered = 0;
	}
	pthread_rwlock_unlock(&d->regLock);
}
