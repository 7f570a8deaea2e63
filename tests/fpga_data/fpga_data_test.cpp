/*
 * Checks a directory at the start of a memory block that tells where numbered data sections lie.
 * The layout is a 16-byte header with count and version, 31 entries of 16 bytes, and data from
 * byte 512. The tests initialise the directory, write entries and look them up, then compare both
 * the returned addresses and the raw bytes. The block is filled with a known pattern before each
 * test, so bytes that should stay untouched can be recognised. Refused calls must return null,
 * leave the block unchanged and report the failed condition on stderr.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fpga_data.h"

namespace {

/* A block with room for the directory and data, aligned like a buffer. */
class DataBlock : public ::testing::Test {
protected:
	alignas(4096) uint8_t mem[8192];
	IdHeader *idh = reinterpret_cast<IdHeader *>(mem);

	void SetUp() override { std::memset(mem, 0xA5, sizeof(mem)); }
};

TEST_F(DataBlock, InitWritesCountAndVersionAndReturnsDataArea)
{
	// The data area follows the full directory: 16 + 31 * 16 = 512.
	EXPECT_EQ(IdHeader_init(idh), mem + 512);
	EXPECT_EQ(IdHeader_count(idh), 0);
	EXPECT_EQ(IdHeader_version(idh), ID_HEADER_VERSION);
	/* little-endian: count in bytes 0-1, version in bytes 2-3 */
	const uint8_t expect[4] = {0, 0, 1, 0};
	EXPECT_EQ(std::memcmp(mem, expect, 4), 0);
	EXPECT_EQ(mem[4], 0xA5) << "reserved bytes stay";
	EXPECT_EQ(IdHeader_data(idh), mem + 512);
}

TEST_F(DataBlock, FreshDirectoryFindsNothingAndKeepsLength)
{
	IdHeader_init(idh);
	// An arbitrary start value that shows whether a failed lookup writes through the pointer.
	uint32_t len = 77;
	for (uint32_t id : {0u, 1u, 3u, 256u, 65535u})
		EXPECT_EQ(DataId_find(idh, id, &len), nullptr) << id;
	EXPECT_EQ(len, 77u);
}

TEST_F(DataBlock, HostInputLayoutIsFoundWithOffsetsFromTheHeader)
{
	/* sections 5, 3, 2, 4, 1 packed from byte 512 */
	struct {
		uint16_t id;
		uint32_t len;
		uint32_t off;
	} sec[] = {{5, 2048, 512}, {3, 4, 2560}, {2, 1792, 2564},
		   {4, 1024, 4356}, {1, 640 * 480, 5380}};
	uint8_t *data = static_cast<uint8_t *>(IdHeader_init(idh));
	uint32_t placed = 0;
	for (auto &s : sec) {
		// Each offset is 512 plus the lengths placed so far: 512 + 2048 = 2560, then + 4 = 2564, +
		// 1792 = 4356 and + 1024 = 5380.
		uint32_t off = static_cast<uint32_t>(data - mem) + placed;
		EXPECT_EQ(off, s.off);
		// The last section claims 307200 bytes, more than the block holds; that works because only
		// addresses and lengths are compared and no section data is touched.
		EXPECT_EQ(DataId_write(idh, s.id, off, s.len), mem + s.off);
		placed += s.len;
	}
	EXPECT_EQ(IdHeader_count(idh), 5);
	for (auto &s : sec) {
		uint32_t len = 0;
		EXPECT_EQ(DataId_find(idh, s.id, &len), mem + s.off) << s.id;
		EXPECT_EQ(len, s.len) << s.id;
	}
	/* entry bytes: version 1, zero, id, offset, length */
	const uint8_t *e = mem + 16 + 16 * 1;
	// Entry 1 is the second one written, with id 3; it starts at byte 32, behind the header and
	// entry 0.
	EXPECT_EQ(e[0], 1);
	EXPECT_EQ(e[1], 0);
	// The id is put together from its low and high byte, which pins the byte order in memory and
	// not just the value.
	EXPECT_EQ(e[2] | e[3] << 8, 3);
	EXPECT_EQ(e[12], 0xA5) << "entry reserved bytes stay";
}

TEST_F(DataBlock, FirstMatchWinsAndNullLengthPointerIsAllowed)
{
	IdHeader_init(idh);
	DataId_write(idh, 7, 600, 10);
	DataId_write(idh, 7, 700, 20);
	uint32_t len = 0;
	EXPECT_EQ(DataId_find(idh, 7, &len), mem + 600);
	EXPECT_EQ(len, 10u);
	EXPECT_EQ(DataId_find(idh, 7, nullptr), mem + 600);
}

TEST_F(DataBlock, IdAbove16BitsNeverMatches)
{
	IdHeader_init(idh);
	DataId_write(idh, 1, 512, 4);
	// The low 16 bits of 0x10001 are 1, so a lookup that cut the id down to the entry's width
	// would wrongly find the entry.
	EXPECT_EQ(DataId_find(idh, 0x10001u, nullptr), nullptr);
}

TEST_F(DataBlock, ThirtyFirstWriteSucceedsThirtySecondIsRefused)
{
	IdHeader_init(idh);
	for (int k = 0; k < CPU_HEADER_COUNT; k++)
		ASSERT_NE(DataId_write(idh, static_cast<uint16_t>(k + 1),
				       512 + k, 1), nullptr) << k;
	EXPECT_EQ(IdHeader_count(idh), 31);
	// Id 31 was written with k = 30, so its offset is 512 + 30 = 542.
	EXPECT_EQ(DataId_find(idh, 31, nullptr), mem + 542);

	// A copy of the whole block, so that a stray write anywhere in it is noticed, including the
	// count.
	std::vector<uint8_t> before(mem, mem + sizeof(mem));
	::testing::internal::CaptureStderr();
	EXPECT_EQ(DataId_write(idh, 99, 512, 1), nullptr);
	std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("idh->count < CPU_HEADER_COUNT"), std::string::npos) << err;
	EXPECT_NE(err.find("fpga_data"), std::string::npos) << err;
	EXPECT_NE(err.find("DataId_write"), std::string::npos) << err;
	EXPECT_EQ(std::memcmp(before.data(), mem, sizeof(mem)), 0) << "nothing written";
}

TEST_F(DataBlock, ReinitHidesOldEntriesButKeepsTheirBytes)
{
	IdHeader_init(idh);
	DataId_write(idh, 256, 512, 100);
	// Entry 0 occupies bytes 16 to 31.
	std::vector<uint8_t> entry(mem + 16, mem + 32);
	IdHeader_init(idh);
	// The old entry is still in memory, so the lookup has to go by the count, which is 0 again.
	EXPECT_EQ(DataId_find(idh, 256, nullptr), nullptr);
	EXPECT_EQ(std::memcmp(entry.data(), mem + 16, 16), 0);
}

/* Both functions refuse a directory of another version, each naming itself. */
struct VersionCase {
	const char *fnc;
	const char *cond;
	bool write;
};

class WrongVersion : public DataBlock,
		     public ::testing::WithParamInterface<VersionCase> {};

TEST_P(WrongVersion, IsReportedAndNothingIsReadOrWritten)
{
	IdHeader_init(idh);
	DataId_write(idh, 1, 512, 4);
	// Byte 2 is the low byte of the version. The entry for id 1 is valid otherwise, so the version
	// alone must cause the refusal.
	mem[2] = 2; /* version 2 */
	std::vector<uint8_t> before(mem, mem + sizeof(mem));
	uint32_t len = 5;

	::testing::internal::CaptureStderr();
	void *p = GetParam().write ? DataId_write(idh, 1, 512, 4)
				   : DataId_find(idh, 1, &len);
	std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_EQ(p, nullptr);
	EXPECT_EQ(len, 5u);
	EXPECT_EQ(std::memcmp(before.data(), mem, sizeof(mem)), 0);
	EXPECT_NE(err.find(GetParam().cond), std::string::npos) << err;
	EXPECT_NE(err.find(GetParam().fnc), std::string::npos) << err;
	EXPECT_NE(err.find("fpga_data"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
	DataId, WrongVersion,
	::testing::Values(
		VersionCase{"DataId_find",
			    "IdHeader_version(addr) == ID_HEADER_VERSION", false},
		VersionCase{"DataId_write", "idh->version == ID_HEADER_VERSION",
			    true}));

TEST_F(DataBlock, CountBeyondTheDirectoryIsNotWalkedPastItsEnd)
{
	// Clears the 31 entries (31 * 16 = 496 bytes) so that none holds the fill pattern as its id;
	// the bytes from 512 on keep it.
	std::memset(mem + 16, 0, 496);
	IdHeader_init(idh);
	// The count must be overwritten after IdHeader_init, which would set it back to 0. It now
	// reads 65535.
	mem[0] = 0xFF;
	mem[1] = 0xFF; /* a corrupt count from outside */
	IdHeaderEntry e{1, 0, 42, 600, 8, 0};
	// Index 30 is the last entry and ends exactly at byte 512, so finding it shows that the walk
	// still covers the full directory.
	std::memcpy(mem + 16 + 16 * 30, &e, sizeof(e));
	EXPECT_EQ(DataId_find(idh, 42, nullptr), mem + 600);
	// Read as an entry, the fill behind byte 512 would have the id 0xA5A5, so a match here would
	// mean the walk had left the directory.
	EXPECT_EQ(DataId_find(idh, 0xA5A5, nullptr), nullptr)
		<< "bytes behind the directory are no entries";
}

} // namespace
