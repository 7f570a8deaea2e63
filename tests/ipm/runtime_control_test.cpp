// Receive thread, runtime start and reload: INIT_VSM and APPLY_VP between
// unregistering and registering, a failed vsm_init, and the stop through
// PROCESS_EXIT on either queue.
#include "ipm_fixture.h"
#include "wait_until.h"

#include <cstring>
#include <unistd.h>

extern "C" {
#include "ipm_state.h"
#include "startup.h"
}

namespace {

// One step of what the broker and the runtime saw, in order.
std::string step(const IpsMsg &m)
{
	switch (m.hdr.eType) {
	case IPS_EVENT_TYPE_REGISTER_IPSM:
		return "register " + std::string(m.reg.name, m.reg.nameLen);
	case IPS_EVENT_TYPE_UNREGISTER_IPSM:
		return "unregister";
	default:
		return "event " + std::to_string(m.hdr.eType);
	}
}

// What the broker and the runtime saw, in the order it happened: at every
// runtime call the messages the broker received so far are taken first.
class RuntimeControl : public IpmFixture {
protected:
	void SetUp() override
	{
		IpmFixture::SetUp();
		vsmDoubleSetHook(onCall, this);
	}

	static void onCall(VsmCallKind kind, void *arg)
	{
		static const char *names[] = { "init", "shutdown", "operation", "acq_config",
					       "camera_model" };
		auto *self = static_cast<RuntimeControl *>(arg);
		VsmCall c;

		self->takeBrokerMessages();
		if (kind <= VSM_CALL_SET_CAMERA_MODEL && vsmDoubleLast(kind, &c))
			self->steps.push_back(std::string(names[kind]) + " " + std::to_string(c.arg));
	}

	void takeBrokerMessages()
	{
		for (const IpsMsg &m : brokerMessages())
			steps.push_back(step(m));
	}

	std::vector<std::string> trace()
	{
		takeBrokerMessages();
		std::vector<std::string> out;
		out.swap(steps);
		return out;
	}

	std::vector<std::string> steps;
};

using Steps = std::vector<std::string>;

TEST_F(RuntimeControl, InitVsmStartsRuntimeAppliesSettingsThenRegisters)
{
	d->acqConfig = acqConfig(64, 40, 64, 40);
	d->cameraModel = 1;
	handle(event(IPS_EVENT_TYPE_INIT_VSM, IPS_MID_IPM), IPS_MSG_HDR_LEN);
	EXPECT_EQ(trace(), (Steps{ "unregister", "init 0", "acq_config 0", "camera_model 1",
				   "register /RXMQ_IPM" }));
}

TEST_F(RuntimeControl, WithoutStoredConfigurationOnlyCameraModelIsPassed)
{
	handle(event(IPS_EVENT_TYPE_INIT_VSM, IPS_MID_IPM), IPS_MSG_HDR_LEN);
	EXPECT_EQ(trace(), (Steps{ "unregister", "init 0", "camera_model 0",
				   "register /RXMQ_IPM" }));
}

TEST_F(RuntimeControl, FailedInitStillPassesTheSettingsAndRegisters)
{
	d->acqConfig = acqConfig(64, 40, 64, 40);
	vsmDoubleSetInitResult(1);
	handle(event(IPS_EVENT_TYPE_INIT_VSM, IPS_MID_IPM), IPS_MSG_HDR_LEN);
	EXPECT_EQ(trace(), (Steps{ "unregister", "init 0", "acq_config 0", "camera_model 0",
				   "register /RXMQ_IPM" }));
	EXPECT_NE(takeLog().find("vsm_init(0) failed: images are not processed"), std::string::npos);

	// object writes are kept for the next start of the runtime
	Answer a = request(IPS_MSC_FID_OBJ_STD_W, 2, { 1 });
	EXPECT_EQ(a.cec, 0);

	vsmDoubleSetInitResult(0);
	handle(event(IPS_EVENT_TYPE_APPLY_VP, 5), IPS_MSG_HDR_LEN);
	VsmCall c;
	ASSERT_TRUE(vsmDoubleLast(VSM_CALL_SET_CAMERA_MODEL, &c));
	EXPECT_EQ(c.arg, 1);
	EXPECT_TRUE(vsmDoubleLast(VSM_CALL_ACQ_CONFIG, &c));
}

TEST_F(RuntimeControl, ApplyVpReloadsBetweenUnregisterAndRegister)
{
	char cwd[512];

	initVsm();
	trace();
	ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
	d->cameraModel = 1;
	handle(event(IPS_EVENT_TYPE_APPLY_VP, 5), IPS_MSG_HDR_LEN);

	EXPECT_EQ(trace(), (Steps{ "unregister", "shutdown 0", "init 1", "camera_model 1",
				   "register /RXMQ_IPM" }));
	char now[512];
	ASSERT_NE(getcwd(now, sizeof(now)), nullptr);
	EXPECT_EQ(std::string(now), dir_) << "the runtime resolves paths here";
	ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(RuntimeControl, UnknownSenderAndEventAreLoggedAndSkipped)
{
	handle(event(IPS_EVENT_TYPE_INIT_VSM, 16), IPS_MSG_HDR_LEN);
	handle(event(IPS_EVENT_TYPE_IMG_RELEASE, 0), IPS_MSG_LEN_IMG);
	std::string log = takeLog();
	EXPECT_NE(log.find("Invalid IPSM ID:16"), std::string::npos);
	EXPECT_NE(log.find("Invalid event type: 4"), std::string::npos);
	EXPECT_EQ(vsmDoubleCallCount(), 0u);
}

// The module's threads in-process: the start-up order, then the stop.
TEST_F(RuntimeControl, ThreadsRegisterAfterInitVsmAndStopOnProcessExit)
{
	vsmDoubleSetHook(nullptr, nullptr);	// the broker's queue is read here
	ASSERT_EQ(ipmQueueInitVsm(d), 0);
	startThreads();

	IpsMsg m;
	size_t len;
	ASSERT_TRUE(receive(mbrRx, m, len, 2000));
	EXPECT_EQ(step(m), "unregister");
	ASSERT_TRUE(receive(mbrRx, m, len, 2000));
	EXPECT_EQ(step(m), "register /RXMQ_IPM");

	IpsMsg exitMsg = event(IPS_EVENT_TYPE_PROCESS_EXIT, 0);
	exitMsg.hdr.prior = IPS_MSG_PRIO_EXIT;
	sendToModule(exitMsg, IPS_MSG_HDR_LEN, d->ipeMq);
	EXPECT_TRUE(e2e::waitUntil([this] { return ipmExitRequested(d) != 0; }, std::chrono::seconds(5)))
		<< "PROCESS_EXIT on /IPEMQ_IPM stops the module";
}

} // namespace
