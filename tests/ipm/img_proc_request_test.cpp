// Object 1: requests naming images are parked with their answer deferred
// and cancelled with code 27 once TIMEOUT old, by the receive thread itself;
// the answer carries the request id the request had when it was parked.
#include "ipm_fixture.h"

#include <chrono>
#include <cstring>

#include "wait_until.h"

extern "C" {
#include "img_exe_thread.h"
#include "img_proc_request.h"
#include "rx_thread.h"
}

namespace {

constexpr unsigned kFidExe = 15;

// Payload of object 1: 16-bit count, then one byte per image index.
std::vector<uint8_t> refs(const std::vector<uint8_t> &idx)
{
	std::vector<uint8_t> p(2 + idx.size());
	p[0] = (uint8_t)idx.size();
	std::copy(idx.begin(), idx.end(), p.begin() + 2);
	return p;
}

class ImgProcRequest : public IpmFixture {
protected:
	void sendRequest(uint32_t idx, uint32_t pid, const std::vector<uint8_t> &payload)
	{
		IpsMsg msg = event(IPS_EVENT_TYPE_MSC_RX_DATA);

		putRequest(idx, pid, kFidExe, 1, payload);
		msg.msc.rxIdx = (uint8_t)idx;
		msg.msc.txIdx = (uint8_t)idx;
		sendToModule(msg, IPS_MSG_LEN_MSC_DATA);
	}
};

struct BadRefs {
	const char *name;
	std::vector<uint8_t> payload;
};

void PrintTo(const BadRefs &p, std::ostream *os) { *os << p.name; }

class InvalidRefs : public ImgProcRequest, public ::testing::WithParamInterface<BadRefs> {};

TEST_P(InvalidRefs, AnsweredAtOnceWithCode23)
{
	Answer a = request(kFidExe, 1, GetParam().payload);
	EXPECT_EQ(a.cec, IPS_MSC_CEC_INVALID_IMG_REFERENCE);
	EXPECT_EQ(pending(d->ippMq), 0);
}

INSTANTIATE_TEST_SUITE_P(
	Cases, InvalidRefs,
	::testing::Values(BadRefs{ "CountZero", { 0, 0 } },
			  BadRefs{ "Count17", refs(std::vector<uint8_t>(17, 1)) },
			  BadRefs{ "CountBeyondPayload", { 4, 0, 1 } }),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(ImgProcRequest, RequestIsParkedWithoutAnswer)
{
	Answer a = request(kFidExe, 1, refs({ 3, 200 }));
	EXPECT_EQ(a.cec, kNoAnswer) << "no answer while parked";
	EXPECT_EQ(pending(d->ippMq), 1);
	std::string log = takeLog();
	EXPECT_NE(log.find("Image[3] not available"), std::string::npos);
	EXPECT_EQ(log.find("Image[200]"), std::string::npos) << "index 200 is skipped";
	EXPECT_NE(log.find("0x00004711.003 => Not all Image(s) available. Transfer to IPPMQ"),
		  std::string::npos);
}

TEST_F(ImgProcRequest, ThirtyThirdRequestIsOverloaded)
{
	for (uint32_t k = 0; k < IPS_MQ_DEPTH_IPM_REQ; k++)
		ASSERT_EQ(request(kFidExe, 1, refs({ 1, 2 }), -1, k % kMscNum, k).cec, kNoAnswer);
	Answer a = request(kFidExe, 1, refs({ 1, 2 }), -1, 5, 0x33);
	EXPECT_EQ(a.cec, IPS_MSC_CEC_IPPMQ_OVERLOADED);
	EXPECT_EQ(a.pid, 0x33u);
	std::string log = takeLog();
	EXPECT_NE(log.find("IPS_MSC_CEC_IPPMQ_OVERLOADED"), std::string::npos);
	EXPECT_NE(log.find("Image[1] isn't locked. No Release required"), std::string::npos);
}

// The receive thread raises the check itself: no outside event 17 is sent.
// The second request is parked at least half the time-out after the first,
// so it is young when the first times out and must stay parked until its
// own time-out.
TEST_F(ImgProcRequest, ParkedRequestTimesOutWithItsOwnRequestId)
{
	using clock = std::chrono::steady_clock;
	using std::chrono::milliseconds;
	constexpr milliseconds kTimeout(300);

	d->TIMEOUT = 300000;	// kTimeout
	startThreads();
	const auto t0 = clock::now();
	sendRequest(2, 0xA1, refs({ 3 }));
	ASSERT_TRUE(e2e::waitUntil([&] { return pending(d->ippMq) == 1; }, milliseconds(2000), milliseconds(1)))
		<< "first request not parked";
	const auto firstParked = clock::now();	// it was parked before this
	e2e::waitUntil([&] { return clock::now() >= firstParked + kTimeout / 2; }, kTimeout, milliseconds(1));
	const auto t2 = clock::now();
	sendRequest(4, 0xB2, refs({ 1 }));
	putRequest(2, 0xDEAD, 2, 0, {});	// the FPGA reuses buffer 2 of the parked one

	ASSERT_TRUE(answered(2, 2000)) << "first request not cancelled";
	EXPECT_GE(clock::now() - t0, kTimeout);
	Answer a = answerIn(2);
	EXPECT_EQ(a.cec, IPS_MSC_CEC_IMG_PROC_TIMEOUT);
	EXPECT_EQ(a.pid, 0xA1u) << "the answer names the parked request";
	EXPECT_EQ(a.pll, 0);

	ASSERT_TRUE(answered(4, 2000)) << "second request not cancelled";
	EXPECT_GE(clock::now() - t2, kTimeout) << "the younger request was cancelled with the older";
	EXPECT_EQ(answerIn(4).cec, IPS_MSC_CEC_IMG_PROC_TIMEOUT);
	EXPECT_EQ(answerIn(4).pid, 0xB2u);
	EXPECT_NE(takeLog().find("0x000000a1.002 => Timeout Exceeded. Cancel Request"),
		  std::string::npos);
}

TEST_F(ImgProcRequest, OutsideCheckEventPutsYoungRequestsBack)
{
	ASSERT_EQ(request(kFidExe, 1, refs({ 3 })).cec, kNoAnswer);
	handle(event(IPS_EVENT_TYPE_INTERNAL_GENERIC, 3), IPS_MSG_HDR_LEN);
	EXPECT_EQ(pending(d->ippMq), 1);
	IpsMsg m;
	size_t len;
	EXPECT_FALSE(receive(mbrTx, m, len, 0));
	EXPECT_NE(takeLog().find("1 Image Processing Requests pending"), std::string::npos);
}

TEST_F(ImgProcRequest, ForeignMessagesInRequestQueuesAreDropped)
{
	// a request context whose buffers are not this module's
	IpsMsg forged = event(IPS_EVENT_TYPE_INTERNAL_GENERIC, 2);
	ImgProcRequestMsg req = {};
	req.hdr = forged.hdr;
	req.ctx.pRxBuf = reinterpret_cast<IpsComBuf *>(0x1000);
	req.ctx.pTxBuf = reinterpret_cast<IpsComBuf *>(0x2000);
	memcpy(forged.raw, &req, sizeof(req));
	sendToModule(forged, IMG_PROC_REQUEST_LEN, d->ippMq);
	handle(event(IPS_EVENT_TYPE_INTERNAL_GENERIC, 3), IPS_MSG_HDR_LEN);
	ipmExeHandle(d, &forged, IMG_PROC_REQUEST_LEN);
	EXPECT_EQ(pending(d->ippMq), 0);

	// a request of the wrong length on the execution queue
	ipmExeHandle(d, &forged, 20);
	EXPECT_EQ(ipsEwmRegisterGet(IPS_EWM_REG_ERROR), 1ull << IPS_EWM_ERR_IPE_MSG_LEN);
	IpsMsg m;
	size_t len;
	EXPECT_FALSE(receive(mbrTx, m, len, 0)) << "nothing answered";
}

TEST_F(ImgProcRequest, AvailableImagesAreLockedExecutedAndReleased)
{
	for (uint32_t i : { 1u, 2u }) {
		d->imgUser[i] = { 1, 0, 1, 1 };	// one user, auto release, available
		imgF2cDesc(i) |= ZPD_DESC_OWNER;
	}
	ASSERT_EQ(request(kFidExe, 1, refs({ 1, 2 }), -1, 6, 0x77).cec, kNoAnswer);
	EXPECT_EQ(d->imgUser[1].userCounter, 1u);

	IpsMsg m;
	size_t len;
	ASSERT_TRUE(receive(d->ipeMq, m, len, 0));
	ipmExeHandle(d, &m, len);
	ASSERT_TRUE(answered(6, 0));
	Answer a = answerIn(6);
	EXPECT_EQ(a.cec, 0);
	EXPECT_EQ(a.pid, 0x77u);
	EXPECT_EQ(a.payload, (std::vector<uint8_t>{ 0, 0 }));
	for (uint32_t i : { 1u, 2u }) {
		EXPECT_EQ(d->imgUser[i].userCounter, 0u);
		EXPECT_EQ(d->imgUser[i].available, 0u);
		EXPECT_EQ(imgF2cDesc(i) & ZPD_DESC_OWNER, 0u) << "auto release gives it back";
	}
}

} // namespace
