// Registry of module queues and the readiness bits it drives.
#include <dirent.h>

#include "broker_fixture.h"

extern "C" {
#include "registry.h"
}

namespace {

// Sends register and unregister messages through the broker fixture and compares the readiness
// bits of the CPU control register with the expected set after a step. The table-driven tests
// cover which modules raise and drop which bit; the single tests cover refused, repeated and
// unknown registrations. Outcomes are read from the registry state in d, from the log text and
// from the control register, so each test starts on its own fixture.
constexpr uint32_t APP = ZPD_CPU_CTRL_APP_READY;
constexpr uint32_t VIS = ZPD_CPU_CTRL_VIS_READY;
constexpr uint32_t DB = ZPD_CPU_CTRL_DB_READY;
constexpr uint32_t READY_BITS = APP | VIS | DB;

// There is no range check: id must be 0 to 5, the index of the module's queue name.
const char *queueOf(unsigned id)
{
	static const char *const names[] = {
		"/RXMQ_MBR", "/RXMQ_SYS", "/RXMQ_IPM", "/RXMQ_HTTPDB",
		"/RXMQ_PLOGX", "/RXMQ_JOBS",
	};
	return names[id];
}

// The test indexes bits with the position in ids, so both lists must have the same length.
struct ReadinessCase {
	const char *name;
	std::vector<unsigned> ids;	// registered in this order
	std::vector<uint32_t> bits;	// readiness bits after each
};

class Readiness : public BrokerFixture,
		  public ::testing::WithParamInterface<ReadinessCase> {};

TEST_P(Readiness, BitsFollowTheRequiredModules)
{
	const ReadinessCase &c = GetParam();

	for (size_t i = 0; i < c.ids.size(); i++) {
		unsigned id = c.ids[i];

		if (id == 0)
			sendRegister(0, IPS_MQ_NAME_RX_MBR);
		else
			addModule(id, queueOf(id));
		EXPECT_EQ(cpuCtrl() & READY_BITS, c.bits[i])
			<< "after registering module " << id;
	}
}

// VIS follows module 2 alone, APP needs 0, 1 and 5, and DB comes once 0, 1, 2 and 5 are present.
// ManagerLast shows it: 0, 1 and 5 give APP, then 2 adds VIS and DB together.
INSTANTIATE_TEST_SUITE_P(
	Registry, Readiness,
	::testing::Values(
		ReadinessCase{ "InOrder", { 0, 1, 2, 5 }, { 0, 0, VIS, READY_BITS } },
		ReadinessCase{ "ManagerLast", { 0, 1, 5, 2 }, { 0, 0, APP, READY_BITS } },
		ReadinessCase{ "HttpServerChangesNothing", { 2, 0, 3, 1, 5 },
			       { VIS, VIS, VIS, VIS, READY_BITS } },
		ReadinessCase{ "BrokerLast", { 5, 2, 1, 0 }, { 0, VIS, VIS, READY_BITS } },
		ReadinessCase{ "OptionalModulesOnly", { 3, 4 }, { 0, 0 } }),
	[](const auto &info) { return std::string(info.param.name); });

struct UnregisterCase {
	unsigned id;
	uint32_t bitsAfter;
};

class Unregistration : public BrokerFixture,
		       public ::testing::WithParamInterface<UnregisterCase> {};

TEST_P(Unregistration, ClearsTheModulesBit)
{
	sendRegister(0, IPS_MQ_NAME_RX_MBR);
	for (unsigned id : { 1u, 2u, 3u, 5u })
		addModule(id, queueOf(id));
	// All bits must be up first, otherwise a bit that was never set would pass as cleared.
	ASSERT_EQ(cpuCtrl() & READY_BITS, READY_BITS);

	sendUnregister(GetParam().id);
	EXPECT_EQ(cpuCtrl() & READY_BITS, GetParam().bitsAfter);
	EXPECT_FALSE(mbrRegistryIsRegistered(d, GetParam().id));
}

// Leaving is not the mirror of joining: modules 0 and 1 drop APP, 2 drops VIS, 3 drops DB although
// it was not needed to raise it, and 5 drops nothing.
INSTANTIATE_TEST_SUITE_P(Registry, Unregistration,
			 ::testing::Values(UnregisterCase{ 5, READY_BITS },
					   UnregisterCase{ 0, VIS | DB },
					   UnregisterCase{ 1, VIS | DB },
					   UnregisterCase{ 2, APP | DB },
					   UnregisterCase{ 3, APP | VIS }),
			 [](const auto &info) {
				 return "Module" + std::to_string(info.param.id);
			 });

TEST_F(BrokerFixture, HttpServerRegistrationIsNotRequired)
{
	addModule(3, "/RXMQ_HTTPDB");
	EXPECT_NE(takeLog().find("IPSM 3 is not required"), std::string::npos);
	EXPECT_EQ(cpuCtrl() & READY_BITS, 0u);
}

TEST_F(BrokerFixture, SecondRegistrationIsRefusedAndFirstQueueStays)
{
	mqd_t sys = addModule(1, "/RXMQ_SYS");
	addModule(1, "/RXMQ_JOBS");
	EXPECT_NE(takeLog().find("IPSM 1 already exist)"), std::string::npos);

	// A message sent to module 1 must arrive on the first queue, which shows that the refused
	// registration did not replace the handle.
	IpsMsg msg = {}, got;
	size_t len;
	msg.hdr.eType = IPS_EVENT_TYPE_PROCESS_EXIT;
	msg.hdr.prior = 3;
	ASSERT_EQ(mbrRegistrySend(d, 1, &msg, IPS_MSG_HDR_LEN), MBR_SENT);
	EXPECT_TRUE(receive(sys, got, len));
	mq_close(sys);
}

// The count includes the dot entries and the descriptor of the directory itself. That surplus is
// the same on each call, so only differences between two counts mean anything.
static int openDescriptors()
{
	DIR *dir = opendir("/proc/self/fd");
	int n = 0;

	while (readdir(dir))
		n++;
	closedir(dir);
	return n;
}

TEST_F(BrokerFixture, RegisteringAgainAfterUnregistrationLeaksNoQueueHandle)
{
	mqd_t q = addModule(2, "/RXMQ_IPM");
	sendUnregister(2);
	// The baseline is taken with q still open and module 2 unregistered, the same state as after
	// the loop. One handle leaked per round would raise the count by 50.
	int before = openDescriptors();

	// the manager unregisters and registers around every program load
	for (int i = 0; i < 50; i++) {
		sendRegister(2, "/RXMQ_IPM");
		ASSERT_TRUE(mbrRegistryIsRegistered(d, 2));
		sendUnregister(2);
	}
	EXPECT_EQ(openDescriptors(), before);
	EXPECT_EQ(d->registry[2].mqHnd, -1);
	mq_close(q);
}

TEST_F(BrokerFixture, BadQueueNamesLeaveTheModuleUnregistered)
{
	IpsMsg msg = {};

	msg.hdr.eType = IPS_EVENT_TYPE_REGISTER_IPSM;
	msg.hdr.txMid = 7;
	// The declared length of 13 is what gets module 7 refused; module 8 passes the length check
	// and fails because its queue cannot be opened.
	msg.reg.nameLen = 13;
	memcpy(msg.reg.name, "/RXMQ_TOOLONG", 12);
	rxHandle(msg, IPS_MSG_LEN_REGISTER);
	sendRegister(8, "/RXMQ_NONE");

	std::string log = takeLog();
	EXPECT_NE(log.find("Invalid IPSM 7 MSG Queue Name Length"), std::string::npos);
	EXPECT_NE(log.find("Unable to open MQ: /RXMQ_NONE"), std::string::npos);
	EXPECT_FALSE(mbrRegistryIsRegistered(d, 7));
	EXPECT_FALSE(mbrRegistryIsRegistered(d, 8));
}

TEST_F(BrokerFixture, UnregisteringAnUnknownModuleChangesNothing)
{
	sendRegister(0, IPS_MQ_NAME_RX_MBR);
	sendUnregister(4);
	EXPECT_NE(takeLog().find("IPSM 4 has never existed"), std::string::npos);
	// Module 0 is the one required module counted, and the refused unregister must not lower that
	// count.
	EXPECT_EQ(d->requiredCnt, 1u);
}

} // namespace
