// A manager started after one that died: the image buffers the earlier run
// held, and those the broker queued for it, go on to the HTTP image server
// (or straight back to the FPGA when the broker's queue is full); a buffer
// the broker is announcing right now stays with that announcement.
#include "ipm_fixture.h"

#include <algorithm>

extern "C" {
#include "leftover_images.h"
}

namespace {

class LeftoverImages : public IpmFixture {
protected:
	void queueImgReady(uint32_t i)
	{
		IpsMsg msg = event(IPS_EVENT_TYPE_IMG_READY, IPS_MID_MBR);
		msg.img.imgIdx = (uint8_t)i;
		sendToModule(msg, IPS_MSG_LEN_IMG, d->rxMq);
	}

	std::vector<uint8_t> dbEnters()
	{
		std::vector<uint8_t> idx;
		for (const IpsMsg &m : brokerMessages())
			if (m.hdr.eType == IPS_EVENT_TYPE_IMG_DBENTER)
				idx.push_back(m.img.imgIdx);
		std::sort(idx.begin(), idx.end());
		return idx;
	}
};

TEST_F(LeftoverImages, QueuedImagesGoBackHeldOnesToTheServerButNotTheOneBeingAnnounced)
{
	putImage(0, 1);		// processed by the dead run, or the server's
	putImage(1, 2);		// the broker is announcing it
	putImage(3, 3);		// its IMG_READY waits in the queue
	reg32(ZPD_REG_IMG_F2C_HSH) = 1u << ZPD_HSH_IDX_SHIFT | 1u << ZPD_HSH_NUM_SHIFT | ZPD_HSH_PENDING;
	queueImgReady(3);
	queueImgReady(2);	// not held (any more): nothing to give back
	sendToModule(event(IPS_EVENT_TYPE_MSC_RX_DATA, IPS_MID_MBR), IPS_MSG_LEN_MSC_DATA, d->rxMq);

	EXPECT_EQ(ipmHandOnLeftoverImages(d), 2u);

	EXPECT_EQ(dbEnters(), (std::vector<uint8_t>{ 0 }));
	EXPECT_EQ(imgF2cDesc(3) & ZPD_DESC_OWNER, 0u) << "never processed: straight back";
	EXPECT_EQ(imgF2cDesc(1) & ZPD_DESC_OWNER, ZPD_DESC_OWNER) << "left to the broker";
	EXPECT_EQ(pending(d->rxMq), 0) << "the earlier run's messages are dropped";
	const std::string log = takeLog();
	EXPECT_NE(log.find("Image[0] left by an earlier run goes to the HTTP image server"), std::string::npos);
	EXPECT_NE(log.find("Image[3] queued for an earlier run goes back to the FPGA"), std::string::npos);
}

TEST_F(LeftoverImages, ImageOfTheLastResultGoesToTheServerFirst)
{
	putImage(0, 1);
	putImage(2, 2);
	putImage(3, 3);
	reg32(ZPD_REG_IMG_C2F_HSH) = 2u << ZPD_HSH_IDX_SHIFT | 1u << ZPD_HSH_NUM_SHIFT | 7u << ZPD_HSH_SEQ_SHIFT;

	EXPECT_EQ(ipmHandOnLeftoverImages(d), 3u);

	std::vector<uint8_t> order;
	for (const IpsMsg &m : brokerMessages())
		if (m.hdr.eType == IPS_EVENT_TYPE_IMG_DBENTER)
			order.push_back(m.img.imgIdx);
	EXPECT_EQ(order, (std::vector<uint8_t>{ 2, 0, 3 }));
}

TEST_F(LeftoverImages, FullBrokerQueueGivesThemStraightBackToTheFpga)
{
	IpsMsg filler = event(IPS_EVENT_TYPE_IMG_DBENTER);
	while (pending(mbrRx) < kMbrDepth)
		ASSERT_EQ(mq_send(mbrRx, reinterpret_cast<const char *>(filler.raw), IPS_MSG_LEN_IMG, 1), 0);
	putImage(2, 1);
	imgF2cDesc(2) = 6000u << ZPD_DESC_LEN_SHIFT | ZPD_DESC_ERROR | ZPD_DESC_OWNER;

	EXPECT_EQ(ipmHandOnLeftoverImages(d), 1u);

	EXPECT_EQ(imgF2cDesc(2), 6000u << ZPD_DESC_LEN_SHIFT | ZPD_DESC_ERROR)
		<< "only the owner bit changes";
}

TEST_F(LeftoverImages, NothingHeldNothingSent)
{
	EXPECT_EQ(ipmHandOnLeftoverImages(d), 0u);
	EXPECT_TRUE(dbEnters().empty());
}

} // namespace
