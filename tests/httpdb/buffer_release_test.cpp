// Image buffer tracking: every image the module is handed goes back to the
// broker exactly once, and never while a request still reads it. The
// fixture's ledger fails any release of an image not held and any image
// not released by the end.
#include "httpdb_fixture.h"
#include "queue_probe.h"
#include "wait_until.h"

#include <chrono>
#include <cstring>
#include <memory>

extern "C" {
#include "buf_shuffle.h"
#include "ips_lib_testing.h"
}

namespace httpdbtest {
namespace {

using std::chrono::milliseconds;

class Release : public HttpdbModule {
protected:
	bool inFlight(int index)
	{
		pthread_mutex_lock(&d_.bufShuf.mutexBufShuf);
		bool v = d_.bufShuf.inFlightValid && d_.bufShuf.inFlightImgBuffer == index;
		pthread_mutex_unlock(&d_.bufShuf.mutexBufShuf);
		return v;
	}
	// Image index becomes current and a /bmp request that cannot finish
	// holds it in flight (until the client closes or the time-out).
	std::unique_ptr<StalledClient> holdInFlight(unsigned index)
	{
		enter(index);
		auto client = std::make_unique<StalledClient>("/bmp");
		EXPECT_TRUE(e2e::waitUntil([&] { return inFlight(index); }, milliseconds(1000),
					   milliseconds(2)))
			<< "request never took image " << index;
		return client;
	}
};

TEST_F(Release, EachNewImageReleasesThePreviousOne)
{
	enter(0);
	EXPECT_EQ(nextRelease(200), -1);
	enter(1);
	EXPECT_EQ(nextRelease(1000), 0);
	enter(2);
	EXPECT_EQ(nextRelease(1000), 1);
	enter(0);
	EXPECT_EQ(nextRelease(1000), 2);
	// exit hands back the last one
}

TEST_F(Release, ImageInFlightStaysUntilItsRequestEnds)
{
	acqConfig(100, kW, kH);
	auto slow = holdInFlight(1);
	enter(2);		// 1 stays in flight, 2 is current
	EXPECT_EQ(nextRelease(300), -1) << "released while a response sends it";
	slow->close();
	EXPECT_EQ(nextRelease(3000), 1);
	EXPECT_EQ(nextRelease(100), -1);
}

// One connection at a time: while a request holds it (its client does not
// read the answer), every other client's connection is closed at once,
// without an answer; once the holder has gone the next one is served.
TEST_F(Release, OtherClientsAreRefusedWhileARequestHoldsTheConnection)
{
	acqConfig(100, kW, kH);
	auto slow = holdInFlight(1);
	HttpReply r = httpGet("/bmp");
	EXPECT_NE(r.curlCode, 0) << "answered " << r.status;
	EXPECT_EQ(r.status, 0);
	slow->close();
	EXPECT_TRUE(e2e::waitUntil([] { return httpGet("/bmp").status == 200; },
				   milliseconds(5000), milliseconds(20)));
}

TEST_F(Release, StalledRequestEndsByTimeOutAndReleasesItsImage)
{
	acqConfig(100, kW, kH);
	auto slow = holdInFlight(0);
	enter(3);
	EXPECT_EQ(nextRelease(4000), 0);	// the 1 s time-out completed the request
	EXPECT_FALSE(inFlight(0));
}

TEST_F(Release, AcquisitionConfigKeepsTheImageInFlightUntilItsRequestEnds)
{
	acqConfig(100, kW, kH);
	auto slow = holdInFlight(2);
	acqConfig(100, kW, kH);	// empties the current slot (also image 2)
	EXPECT_EQ(nextRelease(300), -1) << "image 2 handed back while being sent";
	EXPECT_TRUE(inFlight(2));
	slow->close();
	EXPECT_EQ(nextRelease(3000), 2);
	// nothing current now: the next request finds no image
	EXPECT_EQ(httpGet("/bmp").status, 404);
}

TEST_F(Release, AcquisitionConfigReleasesCurrentAndNothingWhenEmpty)
{
	acqConfig(100, kW, kH);
	EXPECT_EQ(nextRelease(200), -1);
	enter(3);
	acqConfig(100, kW, kH);
	EXPECT_EQ(nextRelease(1000), 3);
	acqConfig(100, kW, kH);
	EXPECT_EQ(nextRelease(200), -1);
}

TEST_F(Release, ProcessExitDuringARequestReleasesEveryImageOnce)
{
	acqConfig(100, kW, kH);
	auto slow = holdInFlight(1);
	enter(2);
	stopModule();
	auto got = drainReleases();
	std::sort(got.begin(), got.end());
	EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST_F(Release, ProcessExitWithOneImageCurrentAndInFlightReleasesItOnce)
{
	acqConfig(100, kW, kH);
	auto slow = holdInFlight(0);
	stopModule();
	EXPECT_EQ(drainReleases(), (std::vector<int>{0}));
}

TEST_F(Release, FullBrokerQueueHandsTheBufferBackThroughItsOwnerBit)
{
	IpsMsg filler{};
	filler.hdr.eType = IPS_EVENT_TYPE_MSC_TX_DATA;
	filler.hdr.prior = IPS_MSG_PRIO_NORMAL;
	mq_attr a{};
	mq_getattr(mbrTx_, &a);
	for (long k = a.mq_curmsgs; k < a.mq_maxmsg; k++)
		ASSERT_EQ(mq_send(mbrTx_, reinterpret_cast<char *>(&filler),
				  IPS_MSG_LEN_MSC_DATA, 1), 0);
	uint32_t other = descWord1(0) & ~1u;
	enter(0);
	testing::internal::CaptureStderr();
	enter(1);
	e2e::waitUntil([&] { return !(descWord1(0) & 1u); }, milliseconds(1000), milliseconds(2));
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(descWord1(0), other) << "owner bit cleared, length kept";
	EXPECT_NE(err.find("could not send img release msg to MBR!"), std::string::npos) << err;
	outstanding_[0] = 0;	// handed back without a message

	char buf[IPS_MQ_MSG_SIZE];
	for (mq_getattr(mbrTx_, &a); a.mq_curmsgs > 0; mq_getattr(mbrTx_, &a))
		ASSERT_EQ(queueprobe::receiveWithin(mbrTx_, buf, sizeof(buf), 1000), IPS_MSG_LEN_MSC_DATA);
	enter(2);
	EXPECT_EQ(nextRelease(1000), 1);
	EXPECT_EQ(descWord1(1) & 1u, 1u) << "the broker clears it, not the module";
}

// pointer_update on its own: the table of slot transitions.
TEST_F(Release, SlotTransitionsReleaseExactlyTheImagesNoSlotNames)
{
	struct Step {
		unsigned cur, curFlags, inf, infFlags;
		std::vector<int> released;
	};
	const std::vector<Step> steps = {
		{5, SLOT_SET, 0, SLOT_KEEP, {}},	// current 5
		{5, SLOT_SET, 0, SLOT_KEEP, {}},	// same again: counter 2, kept
		{0, SLOT_KEEP, 5, SLOT_SET, {}},	// 5 also in flight
		{6, SLOT_SET, 0, SLOT_KEEP, {}},	// 5 stays in flight
		{0, SLOT_KEEP, 0, SLOT_CLEAR, {5}},	// request done: 5 goes
		{0, SLOT_KEEP, 6, SLOT_SET, {}},	// 6 current and in flight
		{0, SLOT_CLEAR, 0, SLOT_CLEAR, {6}},	// both emptied: 6 once
		{0, SLOT_CLEAR, 0, SLOT_CLEAR, {}},	// nothing held
	};
	outstanding_[5] = outstanding_[6] = 1;
	for (size_t k = 0; k < steps.size(); k++) {
		const Step &s = steps[k];
		pointer_update(&d_, s.cur, s.curFlags, s.inf, s.infFlags);
		EXPECT_EQ(drainReleases(20), s.released) << "step " << k;
	}
}

}  // namespace
}  // namespace httpdbtest
