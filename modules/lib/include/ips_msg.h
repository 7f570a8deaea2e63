/*
 * IPS messages on POSIX message queues: header, event types and their
 * lengths, priorities and send time-outs, queue names and sizes, and the
 * operations to create, send, receive, check, drain and stop queues.
 */
#ifndef IPS_MSG_H
#define IPS_MSG_H

#include <stddef.h>
#include <stdint.h>
#include <mqueue.h>
#include <pthread.h>

#include "ips_reg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Module ids. */
#define IPS_MID_MBR	0
#define IPS_MID_SYS	1
#define IPS_MID_IPM	2
#define IPS_MID_HTTPDB	3
#define IPS_MID_PLOG	4
#define IPS_MID_JOBS	5
#define IPS_MID_MAX	15

/* Queues of the system. */
#define IPS_MQ_NAME_RX_MBR	"/RXMQ_MBR"
#define IPS_MQ_NAME_TX_MBR	"/TXMQ_MBR"
#define IPS_MQ_NAME_RX_SYS	"/RXMQ_SYS"
#define IPS_MQ_NAME_RX_IPM	"/RXMQ_IPM"
#define IPS_MQ_NAME_RX_JOBS	"/RXMQ_JOBS"
#define IPS_MQ_NAME_RX_HTTPDB	"/RXMQ_HTTPDB"
#define IPS_MQ_NAME_IPP_IPM	"/IPPMQ_IPM"
#define IPS_MQ_NAME_IPE_IPM	"/IPEMQ_IPM"
#define IPS_MQ_NAME_LEN_MIN	9
#define IPS_MQ_NAME_LEN_MAX	12

#define IPS_MQ_MSG_SIZE		128	/* message size of every queue */
#define IPS_MQ_DEPTH_MBR	256	/* /RXMQ_MBR, /TXMQ_MBR */
#define IPS_MQ_DEPTH_MODULE	128	/* /RXMQ_SYS, /RXMQ_IPM, /RXMQ_JOBS */
#define IPS_MQ_DEPTH_HTTPDB	8	/* /RXMQ_HTTPDB */
#define IPS_MQ_DEPTH_IPM_REQ	32	/* /IPPMQ_IPM, /IPEMQ_IPM */
#define IPS_MQ_MODE		0660	/* one service user and group */

/* Queue priorities (equal to the header's prior). */
#define IPS_MSG_PRIO_NORMAL	1
#define IPS_MSG_PRIO_HIGH	2	/* image events, re-sent answers, INIT_VSM */
#define IPS_MSG_PRIO_EXIT	3	/* PROCESS_EXIT overtakes everything */

/* Send time-outs in milliseconds. */
#define IPS_MSG_TMO_ROUTE_MS	1	/* routed and forwarded messages */
#define IPS_MSG_TMO_ANSWER_MS	5	/* MSC answers, EWM, log entries */
#define IPS_MSG_TMO_REGISTER_MS	20	/* (un)registration */
#define IPS_MSG_TMO_EXIT_MS	100	/* PROCESS_EXIT */

/* Event types. */
typedef enum IpsEventType {
	IPS_EVENT_TYPE_MSC_RX_DATA = 1,
	IPS_EVENT_TYPE_MSC_TX_DATA = 2,
	IPS_EVENT_TYPE_IMG_READY = 3,
	IPS_EVENT_TYPE_IMG_RELEASE = 4,
	IPS_EVENT_TYPE_5 = 5,		/* reserved */
	IPS_EVENT_TYPE_REGISTER_IPSM = 6,
	IPS_EVENT_TYPE_UNREGISTER_IPSM = 7,
	IPS_EVENT_TYPE_EWM_REG_SET = 8,
	IPS_EVENT_TYPE_EWM_REG_CLR = 9,
	IPS_EVENT_TYPE_PROCESS_EXIT = 10,
	IPS_EVENT_TYPE_PROCESS_EXIT_ALL = 11,
	IPS_EVENT_TYPE_LOG_ENTRY = 12,
	IPS_EVENT_TYPE_IMG_DBENTER = 13,
	IPS_EVENT_TYPE_IMG_ACQCONFIG = 14,
	IPS_EVENT_TYPE_APPLY_VP = 15,
	IPS_EVENT_TYPE_INIT_VSM = 16,
	IPS_EVENT_TYPE_INTERNAL_GENERIC = 17,
} IpsEventType;

#define IPS_EVENT_TYPE_FIXED_COUNT	16	/* types 1..16 have one length */
#define IPS_EVENT_TYPE_MAX		IPS_EVENT_TYPE_INTERNAL_GENERIC

/* Total message lengths (header included). */
#define IPS_MSG_HDR_LEN			8
#define IPS_MSG_LEN_MSC_DATA		10	/* MSC_RX_DATA, MSC_TX_DATA */
#define IPS_MSG_LEN_IMG			9	/* IMG_READY, IMG_RELEASE, IMG_DBENTER */
#define IPS_MSG_LEN_REGISTER		22
#define IPS_MSG_LEN_EWM_SET		17
#define IPS_MSG_LEN_EWM_CLR		9
#define IPS_MSG_LEN_LOG_ENTRY		28
#define IPS_MSG_LEN_ACQ_CONFIG		30
#define IPS_MSG_LEN_GENERIC_MIN		8
#define IPS_MSG_LEN_GENERIC_MAX		IPS_MQ_MSG_SIZE

/* Length of types 1..16, indexed by type - 1. */
extern const uint8_t IPS_EVENT_DATA_LEN[IPS_EVENT_TYPE_FIXED_COUNT];

/* Header at the start of every message (little-endian). */
typedef struct IpsMsgHeader {
	uint32_t qTime;		/* low 32 bits of ipsGetQTime; 0 in control messages */
	uint8_t eType;		/* IpsEventType */
	uint8_t prior;		/* queue priority the message is sent with */
	uint8_t txMid;		/* sender (or the id being (un)registered) */
	uint8_t reserved;	/* 0 */
} IpsMsgHeader;

/* MSC_RX_DATA, MSC_TX_DATA. */
typedef struct IpsMscDataMsg {
	IpsMsgHeader hdr;
	uint8_t rxIdx;		/* MSC F2C buffer of the request */
	uint8_t txIdx;		/* MSC C2F buffer of the answer */
} IpsMscDataMsg;

/* IMG_READY, IMG_RELEASE, IMG_DBENTER. */
typedef struct IpsImgMsg {
	IpsMsgHeader hdr;
	uint8_t imgIdx;
} IpsImgMsg;

/* REGISTER_IPSM: the name is taken by its length, NUL-padded when shorter. */
typedef struct IpsRegisterMsg {
	IpsMsgHeader hdr;
	uint16_t nameLen;
	char name[IPS_MQ_NAME_LEN_MAX];
} IpsRegisterMsg;

/* EWM_REG_SET. */
typedef struct IpsEwmRegSetMsg {
	IpsMsgHeader hdr;
	uint64_t value;
	uint8_t reg;
} IpsEwmRegSetMsg;

/* EWM_REG_CLR. */
typedef struct IpsEwmRegClrMsg {
	IpsMsgHeader hdr;
	uint8_t reg;
} IpsEwmRegClrMsg;

/* LOG_ENTRY. */
typedef struct IpsLogEntryMsg {
	IpsMsgHeader hdr;
	IpsPlkLogEntry entry;
} IpsLogEntryMsg;

/* IMG_ACQCONFIG: the 22-byte acquisition configuration block. */
#define IPS_ACQ_CONFIG_LEN	22
/* Where the image processing manager stores the last block it took from
 * the fieldbus master (a restarted HTTP image server reads it there). */
#define IPS_ACQ_CONFIG_FILE	"/tmp/image-acquisition-config"
typedef struct IpsAcqConfigMsg {
	IpsMsgHeader hdr;
	uint8_t config[IPS_ACQ_CONFIG_LEN];
} IpsAcqConfigMsg;

/* Any IPS message: the 128-byte unit that every queue carries. */
typedef union IpsMsg {
	IpsMsgHeader hdr;
	IpsMscDataMsg msc;
	IpsImgMsg img;
	IpsRegisterMsg reg;
	IpsEwmRegSetMsg ewmSet;
	IpsEwmRegClrMsg ewmClr;
	IpsLogEntryMsg logEntry;
	IpsAcqConfigMsg acqConfig;
	uint8_t raw[IPS_MQ_MSG_SIZE];
} IpsMsg;

/*
 * 0 when type and total length agree (types 1..16: table length; type 17:
 * 8..128). A length mismatch is logged; a type outside 1..17 is not.
 */
int ipsMsgCheckEventDataLen(unsigned eType, size_t len);

/*
 * Checks and sends one message with priority = its header's prior and a
 * deadline of now + timeoutMs; traced at level 5 and failures logged at
 * level 1 under "sendIpsMsg" naming opName. 0, or nonzero on failure.
 */
int ipsMsgSend(mqd_t mq, const IpsMsg *msg, size_t len, unsigned timeoutMs,
	       const char *opName);

/* ipsMsgSend with the 1 ms time-out of routed messages. */
int ipsMsgTxNoBlocking(mqd_t mq, const IpsMsg *msg, size_t len);

/* Waits for the next message; len (optional) gets its length. */
int ipsMsgRxBlocking(mqd_t mq, IpsMsg *msg, size_t *len);

/* As ipsMsgRxBlocking, giving up after ms milliseconds. */
int ipsMsgRxNoBlocking(mqd_t mq, IpsMsg *msg, size_t *len, unsigned ms);

/* Discards every message pending when it starts. */
void ipsMsgRxFlush(mqd_t mq);

/*
 * Takes every message pending when it starts (and no later one, so a busy
 * writer cannot keep it) and hands each valid one to each(msg, len, ctx),
 * in queue order; invalid ones and, with a null each, all are discarded. A restarted module's way to see what its earlier run
 * left in its queue.
 */
void ipsMsgRxDrain(mqd_t mq, void (*each)(const IpsMsg *msg, size_t len, void *ctx),
		   void *ctx);

/* Drains the named queue and leaves one PROCESS_EXIT in it. */
int ipsGenExitMsg(const char *name);

/* Receive and transmit index of a valid MSC_RX_DATA (both 0 on failure). */
int ipsMsgGetMscBufIdx(const IpsMsg *msg, uint32_t *rxIdx, uint32_t *txIdx);

/* Image index of a valid IMG_READY, IMG_RELEASE or IMG_DBENTER (0 on failure). */
int ipsMsgGetImgBufIdx(const IpsMsg *msg, uint32_t *imgIdx);

/* The broker queues that ipsLibInit opened write-only. */
mqd_t ipsGetMbrRxMq(void);
mqd_t ipsGetMbrTxMq(void);

/*
 * Creates (or opens) the named queue with depth maxMsg and 128-byte messages
 * for access (O_RDONLY, O_WRONLY or O_RDWR, optionally | O_NONBLOCK). A queue
 * left from an earlier run is kept (with what it holds) when its attributes
 * match, and removed and created anew when they do not. Created with mode
 * 0660; the caller then fixes the mode against the umask with ipsLibMqPerms.
 */
int ipsMqCreate(const char *name, long maxMsg, int access, mqd_t *mq);

/* Returns once *flag is nonzero, reading it only with mutex held. */
void ipsWaitUntilStatusTrue(const int *flag, pthread_mutex_t *mutex,
			    pthread_cond_t *cond);

#ifdef __cplusplus
}
#endif

#endif /* IPS_MSG_H */
