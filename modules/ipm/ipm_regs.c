/*
 * IMG channel descriptor words and handshake registers.
 */
#include "ipm_regs.h"

/* Word 1 of descriptor i: owner, error and length. */
static uint32_t *descWord(IPS_COM_DIR *dir, uint32_t i)
{
	return dir->descTab ? &dir->descTab[2 * i + 1] : NULL;
}

void ipmDescClearOwner(IPS_COM_DIR *dir, uint32_t i)
{
	uint32_t *w = descWord(dir, i);

	if (w)
		ipsShmClrBits32(w, ZPD_DESC_OWNER);
}

void ipmDescHandOver(IPS_COM_DIR *dir, uint32_t i)
{
	uint32_t *w = descWord(dir, i);

	if (w)
		ipsShmWrite32(w, ipsShmRead32(w) & 0xFEu);
}

int ipmHshPending(const IPS_COM_DIR *dir)
{
	return dir->pComCrtl && (ipsShmRead32(dir->pComCrtl) & ZPD_HSH_PENDING);
}

void ipmHshRefuse(IPS_COM_DIR *dir)
{
	/* byte 0 only: the FPGA may be announcing its next batch in the others */
	if (dir->pComCrtl)
		ipsShmUpdateByte0(dir->pComCrtl, ZPD_HSH_PENDING, ZPD_HSH_ERROR);
}

void ipmHshHandOver(IPS_COM_DIR *dir, uint32_t i)
{
	uint32_t v, seq;

	if (!dir->pComCrtl)
		return;
	v = ipsShmRead32(dir->pComCrtl);
	seq = ((v >> ZPD_HSH_SEQ_SHIFT) + 1) & 0xFFu;
	v &= 0x0000007Eu;	/* bits 1..6 stay */
	v |= (i & 0xFFu) << ZPD_HSH_IDX_SHIFT | 1u << ZPD_HSH_NUM_SHIFT |
	     seq << ZPD_HSH_SEQ_SHIFT | ZPD_HSH_PENDING;
	/* the FPGA takes the result once it sees pending: one final store */
	ipsShmWrite32(dir->pComCrtl, v);
}
