/*
 * The wait of a module's receive threads for the module's start-up flag.
 */
#include "ips_msg.h"

void ipsWaitUntilStatusTrue(const int *flag, pthread_mutex_t *mutex,
			    pthread_cond_t *cond)
{
	pthread_mutex_lock(mutex);
	while (!*flag)
		pthread_cond_wait(cond, mutex);
	pthread_mutex_unlock(mutex);
}
