/*
 * Creation of a module's own queues: the attributes asked for, mode 0660.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "ips_internal.h"

int ipsLibMqPerms(const char *name, mqd_t mq)
{
	char err[64];

	/* mq_open's mode is cut by the umask; set it explicitly */
	if (fchmod((int)mq, IPS_MQ_MODE) != 0) {
		ipsLogPrint(IPS_LOG_ERROR, "ipsLibMqPerms",
			    "error setting mode of MQ %s: %s", name,
			    ipsErrText(errno, err, sizeof(err)));
		return 1;
	}
	return 0;
}

static mqd_t openQueue(const char *name, int flags, long maxMsg)
{
	struct mq_attr attr = {
		.mq_maxmsg = maxMsg,
		.mq_msgsize = IPS_MQ_MSG_SIZE,
	};

	return mq_open(name, flags, IPS_MQ_MODE, &attr);
}

int ipsMqCreate(const char *name, long maxMsg, int access, mqd_t *mq)
{
	struct mq_attr cur;
	char err[64];
	mqd_t q;

	*mq = (mqd_t)-1;
	q = openQueue(name, O_CREAT | access, maxMsg);
	if (q == (mqd_t)-1)
		goto failed;
	if (mq_getattr(q, &cur) != 0) {
		mq_close(q);
		goto failed;
	}

	/* a queue left with other attributes would refuse our messages or
	 * hold fewer than asked for: replace it */
	if (cur.mq_maxmsg != maxMsg || cur.mq_msgsize != IPS_MQ_MSG_SIZE) {
		ipsLogPrint(IPS_LOG_WARNING, "ipsMqCreate",
			    "MQ %s has %ld x %ld bytes, recreating it with %ld x %d",
			    name, (long)cur.mq_maxmsg, (long)cur.mq_msgsize,
			    maxMsg, IPS_MQ_MSG_SIZE);
		mq_close(q);
		if (mq_unlink(name) != 0 && errno != ENOENT)
			goto failed;
		q = openQueue(name, O_CREAT | O_EXCL | access, maxMsg);
		if (q == (mqd_t)-1)
			goto failed;
	}
	*mq = q;
	return 0;

failed:
	ipsLogPrint(IPS_LOG_ERROR, "ipsMqCreate", "mq_open(%s): %s", name,
		    ipsErrText(errno, err, sizeof(err)));
	return 1;
}
