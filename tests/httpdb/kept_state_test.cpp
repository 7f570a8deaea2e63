// What the server trusts of the state an earlier run kept: a segment of
// another layout, and a slot naming a buffer whose image the earlier run no
// longer held.
#include "httpdb_fixture.h"

#include <cstdlib>
#include <cstring>
#include <sys/shm.h>

extern "C" {
#include "kept_state.h"
}

namespace httpdbtest {
namespace {

// The buffers hold net time 1000 + index from the start.
constexpr uint32_t kNetTime0 = 1000;

// The module at log level 5, with what it logged while it started.
class KeptModule : public HttpdbModule {
protected:
	void SetUp() override
	{
		setenv("HTTPDB_TEST_LOG", "1", 1);
		testing::internal::CaptureStderr();
		HttpdbModule::SetUp();
		startLog_ = testing::internal::GetCapturedStderr();
		unsetenv("HTTPDB_TEST_LOG");
	}

	// The segment under the server's key as this build lays it out, as a
	// killed run leaves it (marked running); null on failure.
	static HttpdbKept *killedRun()
	{
		HttpdbModuleData earlier{};
		EXPECT_EQ(httpdbKeptOpen(&earlier), HTTPDB_LAST_RUN_ENDED) << "no earlier run yet";
		return earlier.kept;
	}

	// The segment the running module uses (detach with shmdt).
	static HttpdbKept *attached()
	{
		int id = shmget(HTTPDB_KEPT_KEY, 0, 0);
		void *p = id < 0 ? reinterpret_cast<void *>(-1) : shmat(id, nullptr, 0);
		return p == reinterpret_cast<void *>(-1) ? nullptr : static_cast<HttpdbKept *>(p);
	}

	// The next message the module sent to the broker, within ms.
	bool brokerMessage(IpsMsg &msg, unsigned ms)
	{
		timespec until{};
		clock_gettime(CLOCK_REALTIME, &until);
		const long ns = until.tv_nsec + static_cast<long>(ms % 1000) * 1000000L;
		until.tv_sec += ms / 1000 + ns / 1000000000L;
		until.tv_nsec = ns % 1000000000L;
		return mq_timedreceive(mbrRx_, reinterpret_cast<char *>(&msg), sizeof(msg), nullptr,
				       &until) >= 0;
	}

	static size_t count(const std::string &text, const std::string &what)
	{
		size_t n = 0;
		for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++)
			n++;
		return n;
	}

	std::string startLog_;
};

// A segment left under the server's key by another build: its slots name
// the images of buffers 0 and 1, which somebody else holds now, and it is
// marked running. The server can tell neither what that run held nor
// whether it died: it releases nothing, unregisters that run in case it
// is still registered, and keeps its own state in a segment made anew,
// from which the next start knows whether this run died.
struct OtherLayout {
	const char *name;
	size_t size;
	uint32_t version;
};

class KeptSegmentOfAnotherLayout : public KeptModule,
				   public ::testing::WithParamInterface<OtherLayout> {
protected:
	void SetUp() override
	{
		int id = shmget(HTTPDB_KEPT_KEY, GetParam().size, IPC_CREAT | IPC_EXCL | 0600);
		ASSERT_GE(id, 0) << strerror(errno);
		auto *k = static_cast<HttpdbKept *>(shmat(id, nullptr, 0));
		ASSERT_NE(k, reinterpret_cast<HttpdbKept *>(-1));
		HttpdbKept h{};
		h.magic = HTTPDB_KEPT_MAGIC;
		h.size = static_cast<uint32_t>(GetParam().size);
		h.version = GetParam().version;
		h.running = 1;
		h.current = httpdbKeptSlot(0, kNetTime0);
		h.inFlight = httpdbKeptSlot(1, kNetTime0 + 1);
		std::memcpy(k, &h, std::min(sizeof(h), GetParam().size));
		shmdt(k);
		KeptModule::SetUp();
	}
};

TEST_P(KeptSegmentOfAnotherLayout, IsMadeAnewAndTheRunBeforeIsUnregistered)
{
	EXPECT_EQ(count(startLog_, "kept state of another layout"), 1u) << startLog_;
	IpsMsg msg{};
	for (uint8_t type : { IPS_EVENT_TYPE_UNREGISTER_IPSM, IPS_EVENT_TYPE_REGISTER_IPSM }) {
		ASSERT_TRUE(brokerMessage(msg, 2000));
		EXPECT_EQ(msg.hdr.eType, type);
	}
	EXPECT_EQ(drainReleases(), std::vector<int>{}) << "nothing of that segment is trusted";
	for (unsigned i : { 0u, 1u })
		EXPECT_EQ(descWord1(i) & 1u, 1u) << "buffer " << i << " left to its holder";
	pthread_mutex_lock(&d_.bufShuf.mutexBufShuf);
	EXPECT_FALSE(d_.bufShuf.currentValid);
	pthread_mutex_unlock(&d_.bufShuf.mutexBufShuf);

	// the new segment is this build's and marks this run: a kill from now
	// on leaves it marked for the next start
	HttpdbKept *k = attached();
	ASSERT_NE(k, nullptr);
	struct shmid_ds ds {};
	ASSERT_EQ(shmctl(shmget(HTTPDB_KEPT_KEY, 0, 0), IPC_STAT, &ds), 0);
	EXPECT_EQ(ds.shm_segsz, sizeof(HttpdbKept));
	EXPECT_EQ(k->magic, HTTPDB_KEPT_MAGIC);
	EXPECT_EQ(k->size, sizeof(HttpdbKept));
	EXPECT_EQ(k->version, HTTPDB_KEPT_VERSION);
	EXPECT_EQ(k->running, 1u);
	HttpdbModuleData next{};
	EXPECT_EQ(httpdbKeptOpen(&next), HTTPDB_LAST_RUN_DIED) << "a start now, as after a kill";
	if (next.kept)
		shmdt(next.kept);
	enter(2);
	EXPECT_EQ(k->current, httpdbKeptSlot(2, kNetTime0 + 2));
	shmdt(k);
}

INSTANTIATE_TEST_SUITE_P(
	Segments, KeptSegmentOfAnotherLayout,
	::testing::Values(OtherLayout{ "Smaller", 36, HTTPDB_KEPT_VERSION },
			  OtherLayout{ "Larger", sizeof(HttpdbKept) + 8, HTTPDB_KEPT_VERSION },
			  OtherLayout{ "SameSizeOtherVersion", sizeof(HttpdbKept),
				       HTTPDB_KEPT_VERSION + 1 }),
	[](const auto &info) { return std::string(info.param.name); });

// A run killed while its slots named buffer 0 (current) and, in flight, an
// image of buffer 1 that has gone back to the FPGA since; the FPGA refilled
// buffer 1 and the manager now holds it, processing the new image. Only
// buffer 0 is the earlier run's: buffer 1 is left alone, never released.
class KeptSlotOfARefilledBuffer : public KeptModule {
protected:
	void SetUp() override
	{
		HttpdbKept *k = killedRun();
		ASSERT_NE(k, nullptr);
		k->inFlight = httpdbKeptSlot(1, kNetTime0 - 7);
		k->current = httpdbKeptSlot(0, kNetTime0);
		shmdt(k);
		outstanding_[0] = 1;
		KeptModule::SetUp();
	}
};

TEST_F(KeptSlotOfARefilledBuffer, IsLeftToItsHolderAndTheEarlierRunsImageIsServed)
{
	EXPECT_NE(startLog_.find("Image[1] named by the kept state is not the one an earlier "
				 "run held: left alone"),
		  std::string::npos)
		<< startLog_;
	EXPECT_EQ(drainReleases(), std::vector<int>{});
	EXPECT_EQ(descWord1(1) & 1u, 1u) << "buffer 1 stays the manager's";
	pthread_mutex_lock(&d_.bufShuf.mutexBufShuf);
	EXPECT_TRUE(d_.bufShuf.currentValid);
	EXPECT_EQ(d_.bufShuf.currentImgBuffer, 0u);
	pthread_mutex_unlock(&d_.bufShuf.mutexBufShuf);

	// the manager hands its image over as usual: 0 goes, 1 is current
	enter(1);
	EXPECT_EQ(drainReleases(), std::vector<int>{ 0 });
}

}  // namespace
}  // namespace httpdbtest
