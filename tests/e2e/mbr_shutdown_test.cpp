// System-wide shutdown and readiness notification of the broker.
#include <fcntl.h>
#include <mqueue.h>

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
		modules = { &startStandIn("SYS", 1), &startStandIn("IPM", 2),
			    &startStandIn("JOBS", 5) };
	}
	// Every program ended with status 0, each module's receive thread
	// logged its exit, and the broker removed its receive queue.
	void expectOrderlyEnd()
	{
		for (ChildProcess *p : modules) {
			auto st = p->wait(5s);
			ASSERT_TRUE(st.has_value()) << p->name() << " still running";
			EXPECT_EQ(*st, 0) << p->name();
			EXPECT_NE(p->stderrText().find("rxMqThread(exit)"), std::string::npos)
				<< p->name();
		}
		auto st = mbr->wait(5s);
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
