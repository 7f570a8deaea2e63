// What vsm_operation answers for each failure of a run, and the fieldbus
// log entries it sends with codes 8, 16 and 64; read from a queue standing
// in for the broker's (the case runs in an IPC namespace of its own).
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include <fcntl.h>
#include <mqueue.h>

#include <gtest/gtest.h>

#include "HDevEngineCpp.h"
#include "HalconCpp.h"
#include "vf_errors.h"
#include "vision_function.h"
#include "vision_program.h"
#include "vsm_result_code.h"

extern "C" {
#include "ips_lib_testing.h"
#include "ips_msg.h"
#include "ips_reg.h"
}

namespace {

// What a test compares of a log message. The severity and domain byte is left out here because
// entries() checks its domain bits itself.
struct Entry {
	uint8_t subdevice;
	uint16_t code, info1;
	uint32_t info2;
	bool operator==(const Entry& o) const
	{
		return subdevice == o.subdevice && code == o.code && info1 == o.info1 && info2 == o.info2;
	}
};

std::ostream& operator<<(std::ostream& os, const Entry& e)
{
	// The cast prints subdevice as a number; a uint8_t would be streamed as a character.
	return os << "(" << int(e.subdevice) << ", " << e.code << ", " << e.info1 << ", " << e.info2 << ")";
}

// One row of the table: raise must throw, and entries lists the expected log messages in the order
// they are received.
struct Failure {
	const char* name;
	std::function<void()> raise;
	int code;
	std::vector<Entry> entries;
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class ResultCode : public testing::TestWithParam<Failure> {
protected:
	void SetUp() override
	{
		mq_attr attr{};
		attr.mq_maxmsg = 8;
		attr.mq_msgsize = IPS_MQ_MSG_SIZE;
		// A queue left by an aborted run would keep its old attributes and messages, since O_CREAT
		// without O_EXCL opens an existing one.
		mq_unlink("/RXMQ_MBR");
		// O_NONBLOCK lets mq_receive fail on an empty queue, which is how entries() ends; a
		// blocking queue would hang the test there.
		q_ = mq_open("/RXMQ_MBR", O_RDWR | O_CREAT | O_NONBLOCK, 0600, &attr);
		ASSERT_NE(q_, (mqd_t)-1);
		IpsModuleCfg cfg = {};
		strcpy(cfg.name, "IPM");
		cfg.moduleId = IPS_MID_IPM;
		ASSERT_EQ(ipsLibConfigure(IPS_LOG_ERROR, cfg), 0);
		IpsLibTestSetup setup{};
		// 16384 repeats the size of the msc_ vectors, so change both together.
		for (int k = 0; k < 2; k++)
			setup.msc[k] = {1, 16384, msc_[k].data(), nullptr};
		// Both directions share one queue, so entries() can read back what the library sends.
		setup.mbrRxMq = q_;
		setup.mbrTxMq = q_;
		ASSERT_EQ(ipsLibTestSetupChannels(&setup), 0);
	}
	// Also runs after a failed assertion in SetUp; q_ may then still be -1, and mq_close merely
	// returns an error.
	void TearDown() override
	{
		mq_close(q_);
		mq_unlink("/RXMQ_MBR");
	}
	// Drains the queue, so a second call returns only what was sent since. The receive buffer must
	// hold at least mq_msgsize bytes, or mq_receive fails and the queue looks empty.
	std::vector<Entry> entries()
	{
		std::vector<Entry> out;
		IpsMsg m;
		while (mq_receive(q_, reinterpret_cast<char*>(m.raw), sizeof(m.raw), nullptr) > 0) {
			EXPECT_EQ(m.hdr.eType, IPS_EVENT_TYPE_LOG_ENTRY);
			const IpsPlkLogEntry& e = m.logEntry.entry;
			EXPECT_EQ(e.sevDomain & 0x3F, 3) << "domain 3";
			out.push_back({e.subdevice, e.errorCode, e.info1, e.info2});
		}
		return out;
	}

	mqd_t q_ = (mqd_t)-1;
	std::vector<uint8_t> msc_[2] = {std::vector<uint8_t>(16384), std::vector<uint8_t>(16384)};
};

TEST_P(ResultCode, AnswersItsCodeAndLogsItsEntries)
{
	const Failure& f = GetParam();
	// Stays -1 if raise returns without throwing, which no case expects.
	int code = -1;
	testing::internal::CaptureStderr();
	try {
		f.raise();
	} catch (...) {
		code = vsm_result_code(std::current_exception());
	}
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(code, f.code);
	EXPECT_EQ(entries(), f.entries);
	// Matched by case name: renaming the case in the table silently drops this check.
	if (std::string(f.name) == "FunctionIncompatible") {
		EXPECT_EQ(err, "Vision Function #3 not compatible with host Osprey\n");
	}
	if (std::string(f.name) == "ProgramIncompatible") {
		EXPECT_EQ(err, "Vision Program not compatible with host unknown\n");
	}
}

template <class E, class... A>
std::function<void()> raise(A... a)
{
	// Captures the arguments by value, as the exception is built only when the test calls the
	// function.
	return [=] { throw E(a...); };
}

// ErrorIds 1 to 9999 expect code 8 with the id in info2; from 10000 on, code 16 with the id in the
// entry's 16-bit code, so 70000 arrives as 70000 - 65536 = 4464.
INSTANTIATE_TEST_SUITE_P(
	Cases, ResultCode,
	testing::Values(
		Failure{"ErrorIdZero", raise<VFError>(uint8_t(2), 0, "x"), 0, {}},
		Failure{"ErrorIdNegative", raise<VFError>(uint8_t(2), -7, "x"), 0, {}},
		Failure{"ErrorId1", raise<VFError>(uint8_t(2), 1, "x"), 8, {{2, 5, 8, 1}}},
		Failure{"ErrorId9999", raise<VFError>(uint8_t(2), 9999, "x"), 8, {{2, 5, 8, 9999}}},
		Failure{"ErrorId9999OfTheProgram", raise<VFError>(uint8_t(0), 9999, "x"), 8, {{0, 4, 8, 9999}}},
		Failure{"ErrorId10000", raise<VFError>(uint8_t(2), 10000, "x"), 16, {{2, 10000, 16, 0}}},
		Failure{"ErrorId70000", raise<VFError>(uint8_t(1), 70000, "x"), 16, {{1, 4464, 16, 0}}},
		Failure{"NoRoi", raise<VisionFunction::NoROI>(uint8_t(2)), 16, {{2, 3, 0, 0}}},
		Failure{"FunctionIncompatible", raise<VisionProgram::NotCompatible>(uint8_t(1), 3), 64, {{3, 2, 1, 0}}},
		Failure{"ProgramIncompatible", raise<VisionProgram::NotCompatible>(uint8_t(255), 0), 64, {{0, 1, 255, 0}}},
		Failure{"NoFunctions", raise<VisionProgram::NoVF>(), 64, {}},
		Failure{"Busy", raise<VisionProgram::BusyVP>(), 128, {}},
		Failure{"HalconError", [] { throw HalconCpp::HException("op", "bad", 1234); }, 64, {}},
		Failure{"EngineError",
			[] { throw HDevEngineCpp::HDevEngineException("broken"); }, 64, {}},
		Failure{"OutOfMemory", [] { throw std::bad_alloc(); }, 4, {}},
		Failure{"NoStandardBase", [] { throw 42; }, 4, {}}),
	[](const auto& info) { return std::string(info.param.name); });

} // namespace
