/*
 * Reports of a module to the broker: registration of its receive queue, the
 * EWM registers with the module status byte, and fieldbus log entries.
 */
#ifndef IPS_REG_H
#define IPS_REG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* EWM registers. */
#define IPS_EWM_REG_ERROR	0
#define IPS_EWM_REG_WARNING	1
#define IPS_EWM_REG_MESSAGE	2
#define IPS_EWM_REG_COUNT	3

/* Error-register bits reported in the system. */
#define IPS_EWM_ERR_MSC_BUF_IDX		0	/* MSC_RX_DATA with an invalid index */
#define IPS_EWM_ERR_MSC_TX		1	/* an MSC answer could not be sent */
#define IPS_EWM_ERR_IPE_MSG_LEN		2	/* execution request of wrong length */
#define IPS_EWM_ERR_IMG_IDX		4	/* IMG_READY with an invalid index */
#define IPS_EWM_ERR_IMG_OWNER		6	/* image buffer owner not as expected */

/* Severities of a fieldbus log entry and the domain of the modules. */
#define IPS_PLK_SEV_INFO	1
#define IPS_PLK_SEV_WARNING	2
#define IPS_PLK_SEV_ERROR	3
#define IPS_PLK_DOMAIN_IPS	3

/* 20-byte POWERLINK error entry, little-endian, the payload of LOG_ENTRY. */
typedef struct __attribute__((packed)) IpsPlkLogEntry {
	uint16_t entryType;	/* 0 from the library */
	uint16_t errorCode;
	uint64_t timeStamp;	/* 0 from the library */
	uint8_t subdevice;
	uint8_t sevDomain;	/* severity bits 7..6, domain bits 5..0 */
	uint16_t info1;
	uint32_t info2;
} IpsPlkLogEntry;

/* Announces the module's receive queue (9..12 characters) under its id. */
int ipsModuleRegister(unsigned moduleId, const char *mqName);
/* Withdraws the registration of the id. */
int ipsModuleUnregister(unsigned moduleId);

/*
 * Sets (status nonzero) or clears bit 0..63 of register 0..2 and sends the
 * register when it changed, or when an earlier send of it failed.
 */
int ipsEwmRegisterSet(unsigned reg, unsigned bit, int status);
/* Clears a whole register and sends EWM_REG_CLR. */
int ipsEwmRegisterClr(unsigned reg);
/* Current value of a register; 0 for a register above 2. */
uint64_t ipsEwmRegisterGet(unsigned reg);
/* Module status byte STA: bit r set while register r is nonzero. */
uint8_t ipsGetModuleStatus(void);

/* Sends a complete entry unchanged as LOG_ENTRY. */
int ipsPlkLogEntry(const IpsPlkLogEntry *entry);
/* Builds and sends an entry; severity and domain are not range-checked. */
int ipsPlkLog(unsigned severity, unsigned domain, uint8_t subdevice,
	      uint16_t errorCode, uint16_t info1, uint32_t info2);
/* ipsPlkLog with domain 3. */
int ipsPlkLogSev(unsigned severity, uint8_t subdevice, uint16_t errorCode,
		 uint16_t info1, uint32_t info2);
/* ipsPlkLog with domain 3 and severity error, warning and info. */
int ipsPlkLogError(uint8_t subdevice, uint16_t errorCode, uint16_t info1,
		   uint32_t info2);
int ipsPlkLogWarning(uint8_t subdevice, uint16_t errorCode, uint16_t info1,
		     uint32_t info2);
int ipsPlkLogInfo(uint8_t subdevice, uint16_t errorCode, uint16_t info1,
		  uint32_t info2);

#ifdef __cplusplus
}
#endif

#endif /* IPS_REG_H */
