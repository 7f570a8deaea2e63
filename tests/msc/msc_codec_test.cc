// Header codec, header check, CRC-32/MPEG-2 and the payload streams.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include "ips_msc.h"
}

namespace {

// Checks the wire-level helpers without a broker or queues: the 8-byte header codec and its range
// check, the checksum, and the streams that read and write payload values in a fixed buffer. The
// header table is used in both directions, so one row fixes decoding and encoding. The stream
// tests concentrate on positions, because a refused access must leave both the position and the
// memory as they were.
struct HeaderCase {
	uint8_t bytes[8];
	uint32_t pid;
	uint8_t mid, fid, oid;
	uint16_t pll;
	uint32_t isFile;
};

// Byte 4 holds MID in bits 7 to 3, and byte 5 holds OID in bits 6 to 0. In the third row 0x09
// gives MID 1 and upper FID bits 1, and 0x85 adds FID bit 0 and OID 5, so FID is 3. The file flag
// goes with OID 127.
const HeaderCase kHeaderCases[] = {
	// MID 31, FID 15, OID 127: every bit of bytes 4..5 set.
	{ { 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xF8, 0x3F }, 0x12345678, 31, 15, 127, 16376, 1 },
	// FID bit 0 travels in byte 5 bit 7, FID bits 3..1 in byte 4 bits 2..0.
	{ { 1, 0, 0, 0, 0x10, 0x80, 0, 0 }, 1, 2, 1, 0, 0, 0 },
	{ { 0, 0, 0, 0, 0x09, 0x85, 8, 0 }, 0, 1, 3, 5, 8, 0 },
	{ { 0xFF, 0xFF, 0xFF, 0xFF, 0x2E, 0x7E, 0x34, 0x12 }, 0xFFFFFFFF, 5, 12, 126, 0x1234, 0 },
	{ { 0, 0, 0, 0, 0x00, 0x7F, 0, 0 }, 0, 0, 0, 127, 0, 1 },
};

TEST(MscHeader, DecodeAndEncodeFollowTheWireLayout)
{
	for (const HeaderCase &c : kHeaderCases) {
		uint8_t frame[16];
		std::memcpy(frame, c.bytes, 8);
		IpsComBuf buf{ 0, 0, sizeof(frame), frame };
		MscHeader h;
		ASSERT_EQ(ipsMscHeaderDecode(&h, &buf), 0);
		EXPECT_EQ(h.PID, c.pid);
		EXPECT_EQ(h.MID, c.mid);
		EXPECT_EQ(h.FID, c.fid);
		EXPECT_EQ(h.OID, c.oid);
		EXPECT_EQ(h.PLL, c.pll);
		EXPECT_EQ(h.isFile, c.isFile);

		// The header just decoded is encoded into a zeroed buffer, so a bit lost on either way
		// shows as a difference.
		uint8_t out[16] = {};
		IpsComBuf obuf{ 0, 0, sizeof(out), out };
		ASSERT_EQ(ipsMscHeaderEncode(&h, &obuf), 0);
		EXPECT_EQ(0, std::memcmp(out, c.bytes, 8)) << "PID 0x" << std::hex << c.pid;
	}
}

TEST(MscHeader, CodecRefusesFramesShorterThanAHeader)
{
	uint8_t frame[7] = {};
	IpsComBuf buf{ 0, 0, sizeof(frame), frame };
	MscHeader h;
	// A value other than zero shows that a failed decode clears the header.
	h.PID = 5;
	EXPECT_EQ(ipsMscHeaderDecode(&h, &buf), 1);
	EXPECT_EQ(h.PID, 0u);
	EXPECT_EQ(ipsMscHeaderEncode(&h, &buf), 1);
}

// The first row sits on each upper limit at once; every other row exceeds a single limit by one,
// so a failure points to one field.
TEST(MscHeader, CheckBoundsEveryField)
{
	struct {
		uint8_t mid, fid, oid;
		uint16_t pll;
		int bad;
	} cases[] = {
		{ 31, 15, 127, 16376, 0 }, { 0, 0, 0, 16377, 1 }, { 32, 0, 0, 0, 1 },
		{ 0, 16, 0, 0, 1 },	   { 0, 0, 128, 0, 1 },
	};
	for (const auto &c : cases) {
		MscHeader h{ 0, c.pll, c.mid, c.fid, c.oid, 0 };
		EXPECT_EQ(ipsMscHeaderCheck(&h), c.bad) << int(c.mid) << "/" << int(c.fid) << "/"
							 << int(c.oid) << "/" << c.pll;
	}
}

TEST(Crc32, MatchesMpeg2CheckValue)
{
	EXPECT_EQ(ipsCrc32(IPS_CRC32_INIT, "123456789", 9), 0x0376E6E7u);
}

// The result of one call serves as the start value of the next. An empty piece therefore returns
// its start value unchanged, while a null pointer gives 0.
TEST(Crc32, FoldsInPiecesLikeInOne)
{
	std::vector<uint8_t> data(40000);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
	uint32_t whole = ipsCrc32(IPS_CRC32_INIT, data.data(), data.size());
	uint32_t parts = ipsCrc32(IPS_CRC32_INIT, data.data(), 16384);
	parts = ipsCrc32(parts, data.data() + 16384, data.size() - 16384);
	EXPECT_EQ(whole, parts);
	EXPECT_EQ(ipsCrc32(0x12345678, data.data(), 0), 0x12345678u);
	EXPECT_EQ(ipsCrc32(IPS_CRC32_INIT, nullptr, 5), 0u);
}

class Stream : public ::testing::Test {
protected:
	uint8_t mem[16] = {};
	MscStream s{ 0, 0, sizeof(mem), mem };
};

TEST_F(Stream, ValuesRoundTripLittleEndianUnaligned)
{
	// The single byte comes first so that the wider values after it start at odd offsets. The
	// sizes add up to 1 + 4 + 2 + 8 = 15.
	ipsStreamPutU8(&s, 0xA5);
	ipsStreamPutU32(&s, 0x01020304);
	ipsStreamPutU16(&s, 0xBEEF);
	ipsStreamPutDouble(&s, -2.5);
	EXPECT_EQ(ipsStreamTxGetPos(&s), 15u);
	EXPECT_EQ(mem[1], 0x04);
	EXPECT_EQ(mem[4], 0x01);

	MscStream r{ 0, 0, sizeof(mem), mem };
	EXPECT_EQ(ipsStreamGetU8(&r), 0xA5);
	EXPECT_EQ(ipsStreamGetU32(&r), 0x01020304u);
	EXPECT_EQ(ipsStreamGetU16(&r), 0xBEEF);
	EXPECT_EQ(ipsStreamGetDouble(&r), -2.5);
}

TEST_F(Stream, GetStringTooLongForDestinationConsumesOnlyTheLength)
{
	// A string is stored as a 2-byte length and its characters, 8 bytes here. When it does not
	// fit, the reader stops after the length at position 2, so the test rewinds to 0 before trying
	// again.
	ipsStreamPutString(&s, "abcdef", 6);
	MscStream r{ 0, 0, sizeof(mem), mem };
	char dst[4];
	EXPECT_EQ(ipsStreamGetString(&r, dst, sizeof(dst)), 0);
	EXPECT_EQ(ipsStreamRxGetPos(&r), 2u);

	char big[8] = {};
	ipsStreamRxSetPos(&r, 0);
	EXPECT_EQ(ipsStreamGetString(&r, big, sizeof(big)), 6);
	EXPECT_STREQ(big, "abcdef");
	EXPECT_EQ(ipsStreamRxGetPos(&r), 8u);
}

TEST_F(Stream, AccessBeyondSizeMovesNothing)
{
	// The stream is made smaller than its memory, so a write past position 6 would still land in
	// mem and could be seen.
	s.size = 6;
	ipsStreamTxSetPos(&s, 4);
	EXPECT_EQ(ipsStreamPutU32(&s, 0xFFFFFFFF), 1);
	EXPECT_EQ(ipsStreamTxGetPos(&s), 4u);
	EXPECT_EQ(mem[4], 0);
	EXPECT_EQ(ipsStreamPutString(&s, "x", 1), 1);	// 3 bytes in a room of 2
	EXPECT_EQ(mem[4], 0);
	// Two bytes from position 4 end exactly at the size, which is allowed.
	EXPECT_EQ(ipsStreamPutU16(&s, 0x0102), 0);
	EXPECT_EQ(ipsStreamTxGetPos(&s), 6u);

	// The second member is the read position. Four bytes from 4 would end at 8, so the read
	// returns 0 and does not move; setting 7 or skipping to 7 is ignored as well.
	MscStream r{ 0, 4, 6, mem };
	EXPECT_EQ(ipsStreamGetU32(&r), 0u);
	EXPECT_EQ(ipsStreamRxGetPos(&r), 4u);
	ipsStreamRxSetPos(&r, 7);
	EXPECT_EQ(ipsStreamRxGetPos(&r), 4u);
	ipsStreamRxSkip(&r, 3);
	EXPECT_EQ(ipsStreamRxGetPos(&r), 4u);
}

} // namespace
