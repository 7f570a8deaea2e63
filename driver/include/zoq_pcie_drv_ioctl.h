/* SPDX-License-Identifier: GPL-2.0 */
/*
 * User-space interface of the zoq_pcie_drv character device: ioctl block and
 * command words, event bytes, the records the ioctls answer, descriptor and
 * handshake bits, and the BAR 0 register offsets that user space touches.
 * Shared by the driver, the module framework library, the broker and the
 * driver Tcl extension.
 */
#ifndef ZOQ_PCIE_DRV_IOCTL_H
#define ZOQ_PCIE_DRV_IOCTL_H

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/ioctl.h>
#else
#include <stdint.h>
#include <sys/ioctl.h>
#endif

#define ZPD_DRIVER_NAME		"zoq_pcie_drv"
#define ZPD_DEVICE_PATH		"/dev/" ZPD_DRIVER_NAME

#define ZPD_DRV_VERSION_MAJOR	0
#define ZPD_DRV_VERSION_MINOR	710
#define ZPD_DRV_VERSION_PATCH	2

/* Every ioctl carries one 256-byte block of 64 little-endian words. */
#define ZPD_IOCTL_ARG_WORDS	64
typedef struct ZpdIoctlArg {
	uint32_t w[ZPD_IOCTL_ARG_WORDS];
} ZpdIoctlArg;

#define ZPD_IOCTL_TYPE		'A'

#define ZPD_IOCTL_NR_GET_DRV_INFO	1
#define ZPD_IOCTL_NR_GET_BAR_INFO	2
#define ZPD_IOCTL_NR_GET_COM_CHAN_INFO	3
#define ZPD_IOCTL_NR_GET_DRV_CFG_PARA	4
#define ZPD_IOCTL_NR_GEN_APP_EXIT	5
#define ZPD_IOCTL_NR_GET_STATUS_WORD	6
#define ZPD_IOCTL_NR_SET_LOGGING_LEVEL	32
#define ZPD_IOCTL_NR_TEST_IRQ		33
#define ZPD_IOCTL_NR_TEST_MSC_FRAMES	34
#define ZPD_IOCTL_NR_DUMP_BUFFER	35

#define ZPD_IOCTL_CMD_GET_DRV_INFO	_IOR(ZPD_IOCTL_TYPE, ZPD_IOCTL_NR_GET_DRV_INFO, ZpdIoctlArg)	/* 0x81004101 */
#define ZPD_IOCTL_CMD_GET_BAR_INFO	_IOR(ZPD_IOCTL_TYPE, ZPD_IOCTL_NR_GET_BAR_INFO, ZpdIoctlArg)	/* 0x81004102 */
#define ZPD_IOCTL_CMD_GET_COM_CHAN_INFO	_IOR(ZPD_IOCTL_TYPE, ZPD_IOCTL_NR_GET_COM_CHAN_INFO, ZpdIoctlArg) /* 0x81004103 */
#define ZPD_IOCTL_CMD_GET_DRV_CFG_PARA	_IOR(ZPD_IOCTL_TYPE, ZPD_IOCTL_NR_GET_DRV_CFG_PARA, ZpdIoctlArg) /* 0x81004104 */
#define ZPD_IOCTL_CMD_GEN_APP_EXIT	_IOW(ZPD_IOCTL_TYPE, ZPD_IOCTL_NR_GEN_APP_EXIT, ZpdIoctlArg)	/* 0x41004105 */
#define ZPD_IOCTL_CMD_GET_STATUS_WORD	_IOR(ZPD_IOCTL_TYPE, ZPD_IOCTL_NR_GET_STATUS_WORD, ZpdIoctlArg)	/* 0x81004106 */
#define ZPD_IOCTL_CMD_SET_LOGGING_LEVEL	_IOW(ZPD_IOCTL_TYPE, ZPD_IOCTL_NR_SET_LOGGING_LEVEL, ZpdIoctlArg) /* 0x41004120 */
#define ZPD_IOCTL_CMD_TEST_IRQ		_IOW(ZPD_IOCTL_TYPE, ZPD_IOCTL_NR_TEST_IRQ, ZpdIoctlArg)	/* 0x41004121 */
#define ZPD_IOCTL_CMD_TEST_MSC_FRAMES	_IOW(ZPD_IOCTL_TYPE, ZPD_IOCTL_NR_TEST_MSC_FRAMES, ZpdIoctlArg)	/* 0x41004122 */
#define ZPD_IOCTL_CMD_DUMP_BUFFER	_IOW(ZPD_IOCTL_TYPE, ZPD_IOCTL_NR_DUMP_BUFFER, ZpdIoctlArg)	/* 0x41004123 */

/* Channels and directions. */
#define ZPD_CHAN_NET	0
#define ZPD_CHAN_IMG	1
#define ZPD_CHAN_MSC	2
#define ZPD_DIR_F2C	0
#define ZPD_DIR_C2F	1

/* Answer of ZPD_IOCTL_CMD_GET_DRV_INFO (words 0..2). */
typedef struct ZpdDrvInfo {
	uint32_t major;
	uint32_t minor;
	uint32_t patch;
} ZpdDrvInfo;

/* Answer of ZPD_IOCTL_CMD_GET_BAR_INFO (words 0..3). */
typedef struct ZpdBarInfo {
	uint32_t physAddr;
	uint32_t kernAddr;
	uint32_t len;
	uint32_t hnd;
} ZpdBarInfo;

/* One direction of ZPD_IOCTL_CMD_GET_COM_CHAN_INFO. */
typedef struct ZpdComDirInfo {
	uint32_t num;
	uint32_t bufSize;
	uint32_t objHndRange[2];	/* first and last buffer handle */
	uint32_t descTabHnd;
} ZpdComDirInfo;

/* Answer of ZPD_IOCTL_CMD_GET_COM_CHAN_INFO (words 0..9): F2C, then C2F. */
typedef struct ZpdComChanInfo {
	ZpdComDirInfo dir[2];
} ZpdComChanInfo;

/* Answer of ZPD_IOCTL_CMD_GET_DRV_CFG_PARA (words 0..13). */
typedef struct ZpdDrvCfgPara {
	uint32_t version;
	uint32_t imgF2cNum, imgF2cSize;
	uint32_t imgC2fNum, imgC2fSize;
	uint32_t mscF2cNum, mscF2cSize;
	uint32_t mscC2fNum, mscC2fSize;
	uint32_t netF2cNum, netF2cSize;
	uint32_t netC2fNum, netC2fSize;
	uint32_t fpgaPara;
} ZpdDrvCfgPara;

/* Event bytes returned by read(): the MSI vector that raised them. */
#define ZPD_EVENT_TYPE_F2C_NDA_IMG	1
#define ZPD_EVENT_TYPE_F2C_NDA_MSC	2
#define ZPD_EVENT_TYPE_C2F_DPR_IMG	4
#define ZPD_EVENT_TYPE_C2F_DPR_MSC	5
#define ZPD_EVENT_TYPE_APP_EXIT		6

/* MSI vectors. */
typedef enum ZpdMsiVector {
	ZPD_MSI_NET_F2C = 0,
	ZPD_MSI_IMG_F2C = 1,
	ZPD_MSI_MSC_F2C = 2,
	ZPD_MSI_NET_C2F = 3,
	ZPD_MSI_IMG_C2F = 4,
	ZPD_MSI_MSC_C2F = 5,
	ZPD_MSI_APP_EXIT = 6,
	ZPD_MSI_UNUSED = 7,
	ZPD_MSI_COUNT = 8,
} ZpdMsiVector;

/* DescEntry: word 0 bus address, word 1 owner/error/length. */
#define ZPD_DESC_OWNER		0x00000001u
#define ZPD_DESC_ERROR		0x00000080u
#define ZPD_DESC_LEN_SHIFT	8
#define ZPD_DESC_LEN_MASK	0xFFFFFF00u

/* ComHandshakeReg bits and byte positions. */
#define ZPD_HSH_PENDING		0x00000001u	/* byte 0 bit 0 */
#define ZPD_HSH_ERROR		0x00000080u	/* byte 0 bit 7 */
#define ZPD_HSH_SEQ_SHIFT	8
#define ZPD_HSH_NUM_SHIFT	16
#define ZPD_HSH_IDX_SHIFT	24

/* BAR 0 register offsets. */
#define ZPD_REG_CFG_VERSION	0x000
#define ZPD_REG_NET_F2C_NUM	0x004
#define ZPD_REG_NET_F2C_SIZE	0x008
#define ZPD_REG_NET_C2F_NUM	0x014
#define ZPD_REG_NET_C2F_SIZE	0x018
#define ZPD_REG_IMG_F2C_NUM	0x024
#define ZPD_REG_IMG_F2C_SIZE	0x028
#define ZPD_REG_IMG_C2F_NUM	0x034
#define ZPD_REG_IMG_C2F_SIZE	0x038
#define ZPD_REG_MSC_F2C_NUM	0x044
#define ZPD_REG_MSC_F2C_SIZE	0x048
#define ZPD_REG_MSC_C2F_NUM	0x054
#define ZPD_REG_MSC_C2F_SIZE	0x058
#define ZPD_REG_FPGA_PARA	0x1B8
#define ZPD_REG_FPGA_STATUS	0x1C0
#define ZPD_REG_STATUS_WORD	0x1C4
#define ZPD_REG_CPU_CTRL	0x1D0
#define ZPD_REG_TCL_CLEAR0	0x1D4
#define ZPD_REG_TCL_CLEAR1	0x1DC
#define ZPD_REG_TCL_CLEAR2	0x1E4
/* Per direction: ring size, descriptor-table bus address, handshake. */
#define ZPD_REG_NET_F2C_RING	0x210
#define ZPD_REG_NET_C2F_RING	0x228
#define ZPD_REG_IMG_F2C_RING	0x250
#define ZPD_REG_IMG_C2F_RING	0x268
#define ZPD_REG_MSC_F2C_RING	0x290
#define ZPD_REG_MSC_C2F_RING	0x2A8
#define ZPD_REG_DESC_TAB_OFS	0x4	/* from the ring-size register */
#define ZPD_REG_HSH_OFS		0x8	/* from the ring-size register */
#define ZPD_REG_IMG_F2C_HSH	0x258
#define ZPD_REG_IMG_C2F_HSH	0x270
#define ZPD_REG_MSC_F2C_HSH	0x298
#define ZPD_REG_MSC_C2F_HSH	0x2B0
#define ZPD_REG_EWM_ERROR	0x3A8
#define ZPD_REG_EWM_WARNING	0x3B8
#define ZPD_REG_EWM_MESSAGE	0x3C8

/* FPGA status and CPU control bits. */
#define ZPD_FPGA_STATUS_READY		(1u << 17)
#define ZPD_CPU_CTRL_LOG_PENDING	(1u << 0)
#define ZPD_CPU_CTRL_FATAL_ERROR	(1u << 8)
#define ZPD_CPU_CTRL_DRIVER_READY	(1u << 16)
#define ZPD_CPU_CTRL_APP_READY		(1u << 17)
#define ZPD_CPU_CTRL_VIS_READY		(1u << 18)
#define ZPD_CPU_CTRL_DB_READY		(1u << 19)

/* PCI identity of the FPGA function. */
#define ZPD_PCI_VENDOR_ID	0x10EE
#define ZPD_PCI_DEVICE_ID	0xAFFE

/* Configuration defaults the driver applies to registers that read 0. */
#define ZPD_CFG_VERSION			1
#define ZPD_CFG_NET_NUM_DEFAULT		4
#define ZPD_CFG_NET_SIZE		1792
#define ZPD_CFG_IMG_NUM_DEFAULT		4
#define ZPD_CFG_IMG_SIZE_DEFAULT	0x200000
#define ZPD_CFG_MSC_NUM_DEFAULT		8
#define ZPD_CFG_MSC_SIZE_DEFAULT	0x4000
#define ZPD_CFG_SIZE_MAX		0xA00000
#define ZPD_CFG_NUM_MIN			4
#define ZPD_CFG_NUM_MAX			128
#define ZPD_CFG_FPGA_PARA_DEFAULT	0x10030000u

/* One descriptor: bus address word, then owner/error/length word. */
#define ZPD_DESC_ENTRY_SIZE	8
#define ZPD_DESC_KEEP_BITS	0x0000007Eu	/* bits 1..6, not interpreted */

/* ComHandshakeReg byte masks. */
#define ZPD_HSH_BYTE0_KEEP	0x0000007Eu
#define ZPD_HSH_SEQ_MASK	0x0000FF00u
#define ZPD_HSH_NUM_MASK	0x00FF0000u
#define ZPD_HSH_IDX_MASK	0xFF000000u

/* Length of the BAR 0 register file. */
#define ZPD_BAR0_LEN		0x1000

/* Ring-size register: the count lives in byte 3. */
#define ZPD_RING_NUM_SHIFT	24

/* ZPD_IOCTL_CMD_TEST_MSC_FRAMES block layout (byte offsets). */
#define ZPD_TEST_MSC_FIRST_OFS	12
#define ZPD_TEST_MSC_COUNT_OFS	16
#define ZPD_TEST_MSC_PLL_OFS	20
#define ZPD_TEST_MSC_DATA_OFS	24
#define ZPD_TEST_MSC_DATA_MAX	(256 - ZPD_TEST_MSC_DATA_OFS)
#define ZPD_MSC_HEADER_SIZE	8

#endif /* ZOQ_PCIE_DRV_IOCTL_H */
