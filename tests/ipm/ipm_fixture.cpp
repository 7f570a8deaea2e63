/*
 * Sets up a manager record on the bench's plain-memory channels and queues for each case, and lets
 * the case act as the FPGA and the broker around it. SetUp opens the bench, resets the runtime
 * double and prepares the record, and the other helpers rely on that. Messages are handled
 * directly on the test thread or, once the module's threads run, posted to its queues; what the
 * module sends is read back from the bench's queues. TearDown stops the threads before it closes
 * the queues and destroys the locks.
 */
#include "ipm_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include "img_exe_thread.h"
#include "ipm_state.h"
#include "rx_thread.h"
#include "runtime_control.h"
#include "startup.h"
}

// One record per process: the module's threads may outlive a case only
// until TearDown joins them.
static IpmModuleData moduleRecord;

void IpmFixture::SetUp()
{
	// mkdtemp fills in the X's in place, so the template has to be a writable array.
	char path[] = "/tmp/ipm-test-XXXXXX";

	ASSERT_NE(mkdtemp(path), nullptr);
	dir_ = path;
	openBench(IPM_MODULE_NAME, IPS_MID_IPM, kMbrDepth);
	// A fatal assertion inside openBench would only leave openBench, so SetUp has to check for it
	// and stop by itself.
	if (HasFatalFailure())
		return;

	vsmDoubleReset();
	d = &moduleRecord;
	ipmDefaults(d, IPS_LOG_DEBUG);
	snprintf(d->workDir, sizeof(d->workDir), "%s", dir_.c_str());
	snprintf(d->acqConfigPath, sizeof(d->acqConfigPath), "%s/iacfg", dir_.c_str());
	snprintf(d->cameraModelPath, sizeof(d->cameraModelPath), "%s/cammodel", dir_.c_str());
	ASSERT_EQ(ipmOpenRxQueue(d), 0) << takeLog();
	ASSERT_EQ(ipmSetupModule(d), 0) << takeLog();
	takeLog();
}

void IpmFixture::TearDown()
{
	// Both queues get the exit message before the first join, since joining a thread that still
	// waits for a message would block the test.
	if (!threads_.empty()) {
		IpsMsg exitMsg = event(IPS_EVENT_TYPE_PROCESS_EXIT);

		exitMsg.hdr.prior = IPS_MSG_PRIO_EXIT;
		sendToModule(exitMsg, IPS_MSG_HDR_LEN, d->rxMq);
		sendToModule(exitMsg, IPS_MSG_HDR_LEN, d->ipeMq);
		for (pthread_t t : threads_)
			pthread_join(t, nullptr);
		threads_.clear();
	}
	// Unlinking removes only the names; a queue itself lasts until its descriptors are closed.
	for (const char *q : { IPS_MQ_NAME_RX_IPM, IPS_MQ_NAME_IPP_IPM, IPS_MQ_NAME_IPE_IPM })
		mq_unlink(q);
	// d is still null when SetUp stopped before assigning it, and -1 marks a queue that is not
	// open.
	for (mqd_t q : { d ? d->rxMq : (mqd_t)-1, d ? d->ippMq : (mqd_t)-1,
			 d ? d->ipeMq : (mqd_t)-1 })
		if (q != (mqd_t)-1)
			mq_close(q);
	if (d) {
		pthread_mutex_destroy(&d->imgMutex);
		pthread_mutex_destroy(&d->mutexCond);
		pthread_cond_destroy(&d->cond);
	}
	if (!dir_.empty()) {
		// APPLY_VP enters the work directory: leave it before it goes
		EXPECT_EQ(chdir("/"), 0);
		EXPECT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
	}
	closeBench();
}

// Lays the sections out back to back behind the directory. The image gets what is left of the
// buffer, 8192 - 5380 = 2812 bytes. Only the network time is filled in; the other sections keep
// the bytes they had.
void IpmFixture::putImage(uint32_t i, int32_t netTime)
{
	IdHeader *idh = reinterpret_cast<IdHeader *>(imgIn(i));
	const struct {
		uint16_t id;
		uint32_t len;
	} sections[] = { { DATA_ID_BMP_SPACE, DATA_ID_BMP_SPACE_LEN },
			 { DATA_ID_NETTIME, DATA_ID_NETTIME_LEN },
			 { DATA_ID_CYCLIC, DATA_ID_CYCLIC_LEN },
			 { DATA_ID_STATISTICS, DATA_ID_STATISTICS_LEN },
			 { DATA_ID_IMAGE, kImgSize - kImageOffset } };
	uint32_t ofs = ID_HEADER_DATA_OFFSET;

	IdHeader_init(idh);
	for (const auto &s : sections) {
		uint8_t *p = static_cast<uint8_t *>(DataId_write(idh, s.id, ofs, s.len));
		ASSERT_NE(p, nullptr);
		if (s.id == DATA_ID_NETTIME)
			memcpy(p, &netTime, 4);
		ofs += s.len;
	}
	// Set last, when directory and data are complete; the descriptor's other bits stay as they
	// are.
	imgF2cDesc(i) |= ZPD_DESC_OWNER;
}

void IpmFixture::handle(const IpsMsg &msg, size_t len)
{
	ipmRxHandle(d, &msg, len);
}

IpsMsg IpmFixture::event(unsigned type, unsigned txMid)
{
	IpsMsg msg = {};

	msg.hdr.eType = (uint8_t)type;
	msg.hdr.prior = IPS_MSG_PRIO_NORMAL;
	msg.hdr.txMid = (uint8_t)txMid;
	return msg;
}

void IpmFixture::imgReady(uint32_t i)
{
	IpsMsg msg = event(IPS_EVENT_TYPE_IMG_READY);

	msg.hdr.prior = IPS_MSG_PRIO_HIGH;
	msg.img.imgIdx = (uint8_t)i;
	handle(msg, IPS_MSG_LEN_IMG);
}

// Also drains the broker queue and the log, so that the registration traffic does not turn up in a
// case's own expectations.
void IpmFixture::initVsm()
{
	handle(event(IPS_EVENT_TYPE_INIT_VSM, IPS_MID_IPM), IPS_MSG_HDR_LEN);
	brokerMessages();
	takeLog();
}

// Each thread is noted right after its creation, so TearDown still joins the first one if creating
// the second fails.
void IpmFixture::startThreads()
{
	pthread_t t;

	ASSERT_EQ(pthread_create(&t, nullptr, rxMqReceiveThread, d), 0);
	threads_.push_back(t);
	ASSERT_EQ(pthread_create(&t, nullptr, imgProcExeThread, d), 0);
	threads_.push_back(t);
	ipmSetInit(d, 1, "test");
}

void IpmFixture::sendToModule(const IpsMsg &msg, size_t len, mqd_t q)
{
	// A default argument cannot refer to d->rxMq, so -1 stands for it.
	if (q == (mqd_t)-1)
		q = d->rxMq;
	ASSERT_EQ(mq_send(q, reinterpret_cast<const char *>(msg.raw), len, msg.hdr.prior), 0);
}

// Takes one message off the queue even if it is the wrong one; a wrong one fails the case and also
// returns false.
bool IpmFixture::answered(uint32_t idx, unsigned ms)
{
	IpsMsg ann;
	size_t len;

	if (!receive(mbrTx, ann, len, ms))
		return false;
	EXPECT_EQ(ann.hdr.eType, IPS_EVENT_TYPE_MSC_TX_DATA);
	EXPECT_EQ(ann.msc.txIdx, idx);
	return ann.hdr.eType == IPS_EVENT_TYPE_MSC_TX_DATA && ann.msc.txIdx == idx;
}

IpmFixture::Answer IpmFixture::request(unsigned fid, unsigned oid,
				       const std::vector<uint8_t> &payload, int pllOverride,
				       uint32_t idx, uint32_t pid)
{
	IpsMsg msg = event(IPS_EVENT_TYPE_MSC_RX_DATA);

	putRequest(idx, pid, fid, oid, payload, pllOverride);
	// Overwrites the start of the answer buffer, so an answer left by an earlier request cannot
	// pass for this one.
	memset(channels_.msc(PlainChannels::C2F, idx), kNoAnswer, 8);
	msg.msc.rxIdx = (uint8_t)idx;
	msg.msc.txIdx = (uint8_t)idx;
	handle(msg, IPS_MSG_LEN_MSC_DATA);
	// No waiting here: handle() served the request on this thread, so its announcement is expected
	// in the queue already.
	if (!answered(idx, 0)) {
		Answer none;
		none.cec = kNoAnswer;
		return none;
	}
	return answerIn(idx);
}

std::vector<IpsMsg> IpmFixture::brokerMessages()
{
	std::vector<IpsMsg> out;
	IpsMsg msg;
	size_t len;

	while (receive(mbrRx, msg, len, 0))
		out.push_back(msg);
	return out;
}

// The sizes are not checked, so that cases can also build blocks the module has to refuse.
ipsm_acq_config_versioned IpmFixture::acqConfig(uint16_t w, uint16_t h, uint16_t wMax,
						uint16_t hMax)
{
	ipsm_acq_config_versioned c = {};

	c.v100.version = IPSM_ACQ_CONFIG_VERSION_100;
	c.v100.imageWidth = w;
	c.v100.imageHeight = h;
	c.v100.imageWidthMax = wMax;
	c.v100.imageHeightMax = hMax;
	return c;
}
