/* The jobs module's one state record. */
#include <string.h>

#include "jobs_data.h"

static JobsModuleData jobsModuleData;

JobsModuleData *jobsData(void)
{
	return &jobsModuleData;
}

void jobsDataReset(unsigned logLevel)
{
	JobsModuleData *jd = &jobsModuleData;

	memset(jd, 0, sizeof(*jd));
	/* Zero can be a real queue descriptor, so the zeroed handle is replaced by the value mq_open
	   gives on failure. */
	jd->rxMq = (mqd_t)-1;
	jd->logLevel = logLevel;
	pthread_mutex_init(&jd->mutexCond, NULL);
	pthread_cond_init(&jd->cond, NULL);
	pthread_mutex_init(&jd->mutexChild, NULL);
}
