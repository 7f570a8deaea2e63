// System-wide shutdown and readiness notification of the broker.
#include <fcntl.h>
#include <mqueue.h>

#include "ips_msg.h"
#include "mbr_fixture.h"

namespace {

using namespace e2e;

class Shutdown : public BrokerCamera {
protected:
	void SetUp() override
	{
		BrokerCamera::SetUp();
		if (HasFatalFailure())
			return;
		// registered before the test asks for exit, or the broker
		// could not know whom to stop
		modules = { &startRegistered("SYS", 1), &startRegistered("IPM", 2),
			    &startRegistered("JOBS", 5) };
	}
	// Every program ended with status 0, each module's receive thread
	// logged its exit, and the broker removed its receive queue.
	void expectOrderlyEnd()
	{
		for (ChildProcess *p : modules) {
			auto st = p->wait(kMustCome);
			ASSERT_TRUE(st.has_value()) << p->name() << " still running";
			EXPECT_EQ(*st, 0) << p->name();
			EXPECT_NE(p->stderrText().find("rxMqThread(exit)"), std::string::npos)
				<< p->name();
		}
		auto st = mbr->wait(kMustCome);
		ASSERT_TRUE(st.has_value()) << "broker still running";
		EXPECT_EQ(*st, 0);
		EXPECT_NE(mbr->stdoutText().find("IPS Module MBR[0] exit\n"), std::string::npos);
		EXPECT_NE(mbr->stderrText().find("rxMqThread(exit)"), std::string::npos);
		EXPECT_NE(mbr->stderrText().find("txMqThread(exit)"), std::string::npos);
		EXPECT_NE(mbr->stderrText().find("pcieDrvReadThread(exit)"), std::string::npos);
		EXPECT_EQ(mq_open("/RXMQ_MBR", O_RDONLY), (mqd_t)-1);
	}
	std::vector<ChildProcess *> modules;
};

TEST_F(Shutdown, ApplicationExitFromTheFpgaStopsEveryModule)
{
	ASSERT_EQ(zfcAppExit(ctl), 0);
	expectOrderlyEnd();
	EXPECT_NE(mbr->stderrText().find("ZPD_EVENT_TYPE_APP_EXIT"), std::string::npos);
}

TEST_F(Shutdown, BrokerStartedAgainAfterExitServesFrames)
{
	// /TXMQ_MBR outlives the broker, with whatever it still held
	ASSERT_EQ(zfcAppExit(ctl), 0);
	expectOrderlyEnd();
	ASSERT_EQ(ipsGenExitMsg("/TXMQ_MBR"), 0);
	startModule("mbr-again", ZOQ_E2E_MBR, { "5" });
	const std::vector<uint8_t> payload = { 1, 2, 3, 4 };
	MscReply r = msc(0, 15, 125, payload);
	ASSERT_EQ(r.rc, 0) << "no answer from the second broker";
	EXPECT_EQ(r.hdr.cec, 0);
	EXPECT_EQ(r.payload, payload);
}

TEST_F(Shutdown, ExitAllFromAModuleStopsEveryModule)
{
	modules[1]->writeLine("exitall");
	expectOrderlyEnd();
	EXPECT_NE(mbr->stderrText().find("IPS_EVENT_TYPE_PROCESS_EXIT_ALL"), std::string::npos);
}

TEST_F(Shutdown, ReadinessIsNotifiedAfterStartUpCompleted)
{
	// the harness waited for READY=1; by then the broker had registered
	EXPECT_NE(mbr->stdoutText().find("IPS Module MBR[0] Version: 5.0.0 OP\n"), std::string::npos);
	EXPECT_NE(mbr->stderrText().find("IPSM 0 has been successfully registered"),
		  std::string::npos);
	const auto &msgs = notifySocket("mbr").messages();
	ASSERT_FALSE(msgs.empty());
	EXPECT_EQ(msgs.front(), "READY=1");
}

} // namespace
