/*
 * Receive loop of the broker's queue threads.
 */
#include <pthread.h>

#include "mbr_state.h"
#include "queue_thread.h"

/* Names the calling thread, waits for start-up and passes each valid message to handle. bExit is
   tested only after a receive returns, so an idle thread needs one more message to end. */
void mbrServeQueue(MbrModuleData *d, mqd_t mq, MbrMsgHandler handle,
		   const char *name, const char *fnc)
{
	IpsMsg msg;
	size_t len;

	pthread_setname_np(pthread_self(), name);
	mbrWaitInit(d);
	ipsLogPrint(IPS_LOG_DEBUG, fnc, "start");
	for (;;) {
		if (ipsMsgRxBlocking(mq, &msg, &len))
			ipsLogPrint(IPS_LOG_WARNING, fnc, "Invalid IPS MSG Received");
		else
			handle(d, &msg, len);
		if (mbrExiting(d))
			break;
	}
	ipsLogPrint(IPS_LOG_DEBUG, fnc, "exit");
}
