/*
 * Builds the library state for one test and carries requests through it. The constructor
 * configures the module, hands test memory to the channels and fetches the MSC buffers that the
 * later calls use. A dispatch encodes a header, copies the payload behind it, decodes the frame
 * again and runs the dispatcher against the table, so descriptors must be in place before it.
 */
#include "msc_test_env.h"

#include <gtest/gtest.h>

extern "C" {
#include "ips_lib.h"
}

namespace msctest {

// The top byte is cast first, because shifting a value of 0x80 or more by 24 would overflow int.
uint32_t le32(const uint8_t *p)
{
	return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

uint16_t le16(const uint8_t *p)
{
	return static_cast<uint16_t>(p[0] | p[1] << 8);
}

Env::Env(mqd_t mbrRx, mqd_t mbrTx)
{
	IpsModuleCfg cfg{};
	std::strcpy(cfg.name, "SYS");
	cfg.moduleId = kModuleId;
	EXPECT_EQ(ipsLibConfigure(5, cfg), 0);

	// Sized before the setup takes their addresses; resizing them later would leave the channels
	// with dangling pointers.
	for (auto &m : mscMem)
		m.assign(kMscBufNum * kMscBufSize, 0);
	dmaMem.assign(kDmaBufNum * kDmaBufSize, 0);

	IpsLibTestSetup s{};
	s.msc[IPS_COM_F2C] = { kMscBufNum, kMscBufSize, mscMem[0].data(), nullptr };
	s.msc[IPS_COM_C2F] = { kMscBufNum, kMscBufSize, mscMem[1].data(), nullptr };
	s.img[IPS_COM_F2C] = { kDmaBufNum, kDmaBufSize, dmaMem.data(), nullptr };
	s.img[IPS_COM_C2F] = { kDmaBufNum, kDmaBufSize, dmaMem.data(), nullptr };
	s.mbrRxMq = mbrRx;
	s.mbrTxMq = mbrTx;
	EXPECT_EQ(ipsLibTestSetupChannels(&s), 0);
	EXPECT_EQ(ipsGetComDir(IPS_COM_CHAN_MSC, mscDir), 0);
}

void Env::putRequest(uint32_t rxIdx, uint32_t pid, uint8_t fid, uint8_t oid,
		     const std::vector<uint8_t> &payload, int pllOverride)
{
	MscHeader h{};
	h.PID = pid;
	h.MID = kModuleId;
	h.FID = fid;
	h.OID = oid;
	// An override makes the header state a length that differs from the payload, for malformed
	// requests.
	h.PLL = static_cast<uint16_t>(pllOverride >= 0 ? pllOverride : payload.size());
	IpsComBuf *buf = &mscDir[0].buf[rxIdx];
	ASSERT_EQ(ipsMscHeaderEncode(&h, buf), 0);
	ASSERT_LE(payload.size() + IPS_MSC_HDR_LEN, buf->size);
	if (!payload.empty())
		std::memcpy(buf->addr + IPS_MSC_HDR_LEN, payload.data(), payload.size());
}

Result Env::dispatchOn(IpsComBuf *rxBuf, IpsComBuf *txBuf, uint8_t fid, uint8_t oid,
		       const Payload &p, int pllOverride)
{
	Result r;
	MscHeader h{};
	h.PID = 0x11223344;
	h.MID = kModuleId;
	h.FID = fid;
	h.OID = oid;
	h.PLL = static_cast<uint16_t>(pllOverride >= 0 ? pllOverride : p.bytes().size());
	EXPECT_EQ(ipsMscHeaderEncode(&h, rxBuf), 0);
	// Copies only what fits, while the PLL still states the full length, so a small buffer can
	// meet an oversized request.
	size_t n = std::min<size_t>(p.bytes().size(), rxBuf->size - IPS_MSC_HDR_LEN);
	if (n)
		std::memcpy(rxBuf->addr + IPS_MSC_HDR_LEN, p.bytes().data(), n);

	ipsMscReqInit(&r.ctx);
	r.ctx.pRxBuf = rxBuf;
	r.ctx.pTxBuf = txBuf;
	EXPECT_EQ(ipsMscHeaderDecode(&r.ctx.hdr, rxBuf), 0);
	r.rc = ipsMscCmdDispatcher(&r.ctx, table);
	r.cec = r.ctx.cec;
	EXPECT_LE(r.ctx.tx.pos, r.ctx.tx.size);
	// The answer stream has no buffer if the request ended before it was set up.
	if (r.ctx.tx.buf)
		r.answer.assign(r.ctx.tx.buf, r.ctx.tx.buf + r.ctx.tx.pos);
	return r;
}

Result Env::dispatch(uint8_t fid, uint8_t oid, const Payload &p, int pllOverride)
{
	return dispatchOn(&mscDir[0].buf[0], &mscDir[1].buf[0], fid, oid, p, pllOverride);
}

MscObjDesc &Env::ramObject(uint8_t oid, const char *name, uint32_t perm, uint8_t *data,
			   uint32_t len, bool generic)
{
	MscObjDesc &d = table[oid];
	// Clears callbacks and flags left by an earlier object with this id.
	d = MscObjDesc{};
	std::snprintf(d.name, sizeof(d.name), "%s", name);
	d.OID = oid;
	d.objInit = 1;
	d.objPerm = perm;
	d.pObjData = data;
	d.objLenByte = len;
	// Without data there is nothing for generic access, whatever the caller asked for.
	d.objReadCnt = generic && data;
	d.objWriteCnt = generic && data;
	ipsMscObjDescCheck(&d);	// fills nameLen; tests build odd objects on purpose
	return d;
}

MscObjDesc &Env::fileObject(uint32_t perm)
{
	MscObjDesc &d = table[IPS_MSC_FILE_OID];
	d = MscObjDesc{};
	std::snprintf(d.name, sizeof(d.name), "MSC File Object");
	d.OID = IPS_MSC_FILE_OID;
	d.objInit = 1;
	d.objPerm = perm;
	EXPECT_EQ(ipsMscObjDescCheck(&d), 0);
	return d;
}

} // namespace msctest
