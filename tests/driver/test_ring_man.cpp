// Ring-index manager, user-space build with a mutex.
#include <gtest/gtest.h>

#include <string>

#include "ring_man.h"

namespace {

class RingManTest : public ::testing::Test {
protected:
	void TearDown() override { ringManFree(&ring); }
	RingMan ring{};
};

TEST_F(RingManTest, InitChecksCountAndName)
{
	const struct {
		unsigned int num;
		size_t nameLen;
		int ret;
	} cases[] = {
		{ 3, 7, 3 }, { 129, 7, 3 }, { 6, 7, 3 }, { 4, 7, 0 },
		{ 128, 7, 0 }, { 8, 49, 0 }, { 8, 50, 3 },
	};
	for (const auto &c : cases) {
		std::string name(c.nameLen, 'n');
		EXPECT_EQ(ringManInit(&ring, c.num, name.c_str()), c.ret)
			<< c.num << " entries, name of " << c.nameLen;
		ringManFree(&ring);
	}
	EXPECT_EQ(ringManInit(nullptr, 4, "x"), 3);
	ASSERT_EQ(ringManInit(&ring, 4, "NET.F2C"), 0);
	EXPECT_STREQ(ring.name, "NET.F2C");
	EXPECT_EQ(ringManGetLevel(&ring), 0u);
	EXPECT_EQ(ringManGetFreePos(&ring), 3u);
}

TEST_F(RingManTest, FullRingKeepsOneEntryFree)
{
	ASSERT_EQ(ringManInit(&ring, 4, "r"), 0);
	unsigned int idx = 99;
	for (unsigned int i = 0; i < 3; i++) {
		ASSERT_EQ(ringManGetNewIdx(&ring, &idx), 0);
		EXPECT_EQ(idx, i);
	}
	EXPECT_EQ(ringManGetNewIdx(&ring, &idx), 1);
	EXPECT_EQ(idx, 0u);
	EXPECT_EQ(ringManGetLevel(&ring), 3u);
	EXPECT_EQ(ringManGetLevelPc(&ring), 100u);
	EXPECT_EQ(ringManGetFreePos(&ring), 0u);
	EXPECT_EQ(ringManGetFreePc(&ring), 0u);
}

TEST_F(RingManTest, ReleasesNeedEntries)
{
	ASSERT_EQ(ringManInit(&ring, 8, "r"), 0);
	EXPECT_EQ(ringManGetLevelPc(&ring), 0u);
	EXPECT_EQ(ringManGetFreePc(&ring), 87u);
	EXPECT_EQ(ringManReleaseIdx(&ring), 2);
	EXPECT_EQ(ringManReleaseIdxRange(&ring, 0), 0);

	unsigned int idx;
	ASSERT_EQ(ringManGetNewIdx(&ring, &idx), 0);
	EXPECT_EQ(ringManReleaseIdxRange(&ring, 2), 2);
	EXPECT_EQ(ringManGetReadPtr(&ring), 0u);
	EXPECT_EQ(ringManReleaseIdxRange(&ring, 1), 0);
	EXPECT_EQ(ringManGetLevel(&ring), 0u);

	// unchecked release moves read past write
	EXPECT_EQ(ringManReleaseIdxRangeUnchecked(&ring, 3), 0);
	EXPECT_EQ(ringManGetReadPtr(&ring), 4u);
	EXPECT_EQ(ringManGetLevel(&ring), (1u - 4u) & 7u);
}

TEST_F(RingManTest, IndexesWrap)
{
	ASSERT_EQ(ringManInit(&ring, 4, "r"), 0);
	unsigned int idx;
	for (int i = 0; i < 5; i++) {
		ASSERT_EQ(ringManGetNewIdx(&ring, &idx), 0);
		ASSERT_EQ(ringManReleaseIdx(&ring), 0);
	}
	ASSERT_EQ(ringManGetNewIdx(&ring, &idx), 0);
	EXPECT_EQ(idx, 1u);
}

} // namespace
