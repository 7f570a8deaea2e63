/* The system module's one state record. */
#include <string.h>

#include "sys_data.h"

/* Keeps the module's state in one static record, handed out by sysData. */
static SysModuleData sysModuleData;

SysModuleData *sysData(void)
{
	return &sysModuleData;
}

void sysDataReset(unsigned logLevel)
{
	/* Must precede the memset, which would lose what linuxVersion still owns. */
	semver_free(&sysModuleData.linuxVersion);
	memset(&sysModuleData, 0, sizeof(sysModuleData));
	strcpy(sysModuleData.cameraName, SYS_CAMERA_NAME_DEFAULT);
	sysModuleData.rxMq = (mqd_t)-1;
	sysModuleData.logLevel = logLevel;
}
