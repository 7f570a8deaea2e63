/*
 * The library's state record and its life cycle: configuration and exit.
 */
#include <string.h>
#include <unistd.h>

#include "ips_lib_data.h"

static IpsLibData ipsLib = {
	.logMutex = PTHREAD_MUTEX_INITIALIZER,
	.ewmMutex = PTHREAD_MUTEX_INITIALIZER,
	.mbrRxMq = (mqd_t)-1,
	.mbrTxMq = (mqd_t)-1,
};

IpsLibData *ipsGetLibData(void)
{
	return &ipsLib;
}

int ipsLibConfigure(unsigned level, IpsModuleCfg cfg)
{
	IpsLibData *d = &ipsLib;

	/* a second call starts from scratch */
	memset(d, 0, sizeof(*d));
	pthread_mutex_init(&d->ewmMutex, NULL);
	pthread_mutex_init(&d->logMutex, NULL);
	/* no queue is open yet: make a send before ipsLibInit fail cleanly */
	d->mbrRxMq = (mqd_t)-1;
	d->mbrTxMq = (mqd_t)-1;

	/* invalid settings leave level 0 and no name; the caller terminates */
	if (level > IPS_LOG_LEVEL_MAX ||
	    strnlen(cfg.name, sizeof(cfg.name)) > IPS_MODULE_NAME_MAX ||
	    cfg.moduleId > 15)
		return 1;

	memcpy(d->moduleName, cfg.name, IPS_MODULE_NAME_MAX);
	d->moduleName[IPS_MODULE_NAME_MAX] = '\0';
	d->moduleId = cfg.moduleId;
	__atomic_store_n(&d->logLevel, level, __ATOMIC_RELAXED);
	return 0;
}

int ipsLibExit(void)
{
	IpsLibData *d = &ipsLib;

	if (d->drvFd != 0) {
		close(d->drvFd);
		d->drvFd = 0;
	}
	pthread_mutex_destroy(&d->logMutex);
	pthread_mutex_destroy(&d->ewmMutex);
	d->initialised = 0;
	return 0;
}
