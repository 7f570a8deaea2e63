/*
 * Wire protocol between the FPGA simulator daemon (zoq_fpga_sim) and its
 * clients: the preload library that stands in for /dev/zoq_pcie_drv, and
 * the control client of the FPGA model. One Unix seqpacket socket; every
 * message is a ZfsMsg header followed by an optional payload. Each request
 * gets exactly one answer on the same connection.
 */
#ifndef ZOQ_FPGA_PROTO_H
#define ZOQ_FPGA_PROTO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Environment variable naming the daemon's socket, and its default. */
#define ZFS_SOCKET_ENV		"ZOQ_FPGA_SIM_SOCKET"
#define ZFS_SOCKET_DEFAULT	"/tmp/zoq_fpga_sim.sock"

/* Largest payload of one message (MSC frames, result blocks, NET frames). */
#define ZFS_PAYLOAD_MAX		(128u * 1024u)
#define ZFS_IOCTL_BLOCK		256u
#define ZFS_PATH_MAX		4096u

#define ZFS_MSG_ARGS		6

typedef struct ZfsMsg {
	uint32_t op;		/* ZfsOp */
	int32_t result;		/* answers: >= 0 success, else -errno */
	uint32_t arg[ZFS_MSG_ARGS];
} ZfsMsg;

typedef enum ZfsOp {
	/* Device (the driver's file operations). */
	ZFS_OP_OPEN = 1,	/* a0 open flags -> a0 file id, a1 page size; fd of the shared file */
	ZFS_OP_ATTACH,		/* a0 file id: this connection serves the same open file */
	ZFS_OP_READ,		/* a0 count, a1 nonblock -> payload: event bytes */
	ZFS_OP_WRITE,		/* a0 count -> result */
	ZFS_OP_IOCTL,		/* a0 command, a1 1 = null argument; payload 256-byte block -> block */
	ZFS_OP_MMAP,		/* a0/a1 page offset lo/hi, a2/a3 length lo/hi, a4 prot, a5 flags -> a0/a1 file offset lo/hi */

	/* Control of the FPGA model. */
	ZFS_CTL_IMG_POST = 64,	/* a0 ZfsImgSource, a1 count, a2 flags, a3 net time; payload path -> a0 first index */
	ZFS_CTL_IMG_STREAM,	/* a0 ZfsImgSource, a1 period us (0 stops), a2 flags; payload path */
	ZFS_CTL_IMG_RESULT,	/* a0 wait ms -> a0 index, a1 handshake, a2 block length; payload block */
	ZFS_CTL_IMG_GEOMETRY,	/* a0 width max, a1 height max */
	ZFS_CTL_MSC_POST,	/* a0 PID, a1 MID, a2 FID, a3 OID; payload -> a0 slot */
	ZFS_CTL_MSC_ANSWER,	/* a0 slot or ZFS_ANY, a1 wait ms -> a0 slot, a1 PID, a2 STA, a3 CEC, a4 PLL, a5 descriptor word 1; payload */
	ZFS_CTL_APP_EXIT,	/* raise the application-exit vector (latched) */
	ZFS_CTL_REG_READ,	/* a0 BAR 0 offset -> a0 value */
	ZFS_CTL_REG_WRITE,	/* a0 BAR 0 offset, a1 value, a2 mask of bits to change */
	ZFS_CTL_FPGA_READY,	/* a0 1 ready, 0 hold the ready bit low */
	ZFS_CTL_NET_SEND,	/* payload Ethernet frame into NET F2C */
	ZFS_CTL_NET_RECV,	/* a0 wait ms -> payload frame the CPU sent on NET C2F */
	ZFS_CTL_RAISE,		/* a0 MSI vector, raised as is */
	ZFS_CTL_STATS,		/* -> a0 images posted, a1 images refused, a2 results, a3 MSC answers, a4 app-exit re-raises, a5 IMG F2C buffers the CPU holds */
	ZFS_CTL_NET_LINK,	/* a0 1 brings zoq0 up, 0 down (what the network stack would do) */
	ZFS_CTL_NET_XMIT,	/* payload: frame the network stack sends through zoq0 */
	ZFS_CTL_NET_STACK_RX,	/* -> payload: next frame zoq0 passed up to the network stack */
	ZFS_CTL_IMG_LAST,	/* -> as ZFS_CTL_IMG_RESULT, for the newest result block, which stays (-ENOENT: none yet) */
	ZFS_CTL_WAITS,		/* -> a0 event reads waiting for an event, a1 opens waiting for the FPGA, a2 frames a stream was due for */
} ZfsOp;

#define ZFS_ANY			0xFFFFFFFFu

typedef enum ZfsImgSource {
	ZFS_IMG_PATTERN = 0,	/* generated test pattern */
	ZFS_IMG_BMP,		/* 8-bit grey BMP file (payload: path) */
	ZFS_IMG_RAW,		/* raw grey bytes, row after row (payload: path) */
} ZfsImgSource;

/* Flags of ZFS_CTL_IMG_POST / _STREAM. */
#define ZFS_IMG_F_NETTIME	0x1u	/* a3 is the net time (else the frame number) */
#define ZFS_IMG_F_FORCE		0x2u	/* post even while visReady is clear */
#define ZFS_IMG_F_BLOBS		0x4u	/* ZFS_IMG_PATTERN: moving bright blobs, not the diagonal ramp */

/*
 * Sends one message with an optional payload and an optional descriptor
 * (fd < 0: none). 0, or -errno.
 */
int zfsSend(int sock, const ZfsMsg *m, const void *payload, size_t len,
	    int fd);

/*
 * Receives one message: header into *m, payload into buf (cap bytes, the
 * length into *len), a passed descriptor into *fd when fd is not null (-1
 * when none came; received close-on-exec). 0, -ECONNRESET when the peer
 * closed, or -errno. EINTR is retried.
 */
int zfsRecv(int sock, ZfsMsg *m, void *buf, size_t cap, size_t *len,
	    int *fd);

/* The daemon's socket path: $ZOQ_FPGA_SIM_SOCKET or the default. */
const char *zfsSocketPath(void);

struct sockaddr_un;
/* The socket address of path; -ENAMETOOLONG when it does not fit. */
int zfsAddress(const char *path, struct sockaddr_un *sa);

/* A connected, close-on-exec seqpacket socket, or -errno. */
int zfsConnect(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* ZOQ_FPGA_PROTO_H */
