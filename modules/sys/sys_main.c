/*
 * zoq_ipsm_sys: the system module (IPS module "SYS", id 1). Its own start
 * steps: the stored Linux version and the CPU count; its main thread idles.
 * The rest of its life is the library's.
 */
#define _GNU_SOURCE
#include <sys/sysinfo.h>

#include <systemd/sd-daemon.h>

#include "ips_lib.h"
#include "ips_module_life.h"
#include "sys_data.h"
#include "sys_objects.h"

static const char *readLinuxVersion(void)
{
	return read_and_store_linux_version() ? "read_and_store_linux_version" : NULL;
}

static const char *countCpus(void)
{
	SysModuleData *sys = sysData();

	sys->cpuCount = (unsigned)get_nprocs();
	return sys->cpuCount ? NULL : "Invalid number of CPU cores (0)";
}

static void releaseVersion(void)
{
	semver_free(&sysData()->linuxVersion);
}

static int notifyReady(void)
{
	return sd_notify(0, "READY=1");
}

int main(int argc, char **argv)
{
	static IpsModuleLife life;
	SysModuleData *sys = sysData();

	life = (IpsModuleLife){
		.cfg = { .name = SYS_MODULE_NAME, .moduleId = IPS_MID_SYS },
		.version = SYS_MODULE_VERSION,
		.rxMqName = IPS_MQ_NAME_RX_SYS,
		.rxThreadName = "SYS: RXMQ",
		.configureFailLine = "ipsLibConfigure",
		.initFailLine = "ipsLibInit",
		.st = { sys->imgDir, sys->mscDir, sys->mscObj, &sys->rxMq,
			&sys->rxMqReceiveThreadHnd, &sys->bInit, &sys->bExit, &sys->mutexCond,
			&sys->cond },
		.reset = sysDataReset,
		.initObjects = initMscObjects,
		.beforeThreads = readLinuxVersion,
		.afterRegister = countCpus,
		.release = releaseVersion,
		.notifyReady = notifyReady,
	};
	return ipsModuleMain(&life, argc, argv);
}
