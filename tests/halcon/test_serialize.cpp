/*
 * Checks that serialized values survive a round trip and that damaged items raise an HException.
 * The table kKinds pairs an encoder with a decoder that also verifies the content, and the
 * parameterised tests run each pair on intact, shortened and altered bytes. bytes_of and item_of
 * convert between items and byte vectors, which lets a test edit single bytes. The remaining tests
 * aim at particular payload fields, cyclic dictionaries and the ownership of an item's memory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "HalconCpp.h"
#include "test_util.h"

using namespace HalconCpp;

namespace {

std::vector<uint8_t> bytes_of(const HSerializedItem& item)
{
	Hlong n;
	const uint8_t* p = static_cast<const uint8_t*>(item.GetSerializedItemPtr(&n));
	return std::vector<uint8_t>(p, p + n);
}

HSerializedItem item_of(const std::vector<uint8_t>& b)
{
	// The argument "true" asks for a copy, so the item does not depend on the vector, which is
	// often a temporary.
	return HSerializedItem(const_cast<uint8_t*>(b.data()), Hlong(b.size()), "true");
}

HDict sample_dict()
{
	HDict d;
	d.SetDictTuple("ints", HTuple(1).Append(-2));
	d.SetDictTuple("text", HTuple("héllo"));
	d.SetDictObject(HRegion(-1, 2, 3, 4), "roi");
	HDict inner;
	inner.SetDictTuple("x", HTuple(0.25));
	d.SetDictTuple("inner", HTuple(inner));
	return d;
}

void expect_sample_dict(const HDict& d)
{
	HTuple keys = d.GetDictParam("keys", HTuple());
	ASSERT_EQ(keys.Length(), 4);
	// The position matters too: inner was added last and must still be the fourth key after
	// decoding.
	EXPECT_STREQ(keys[3].S().TextA(), "inner");
	EXPECT_EQ(d.GetDictTuple("ints"), HTuple(1).Append(-2));
	EXPECT_EQ(d.GetDictTuple("text"), HTuple("héllo"));
	EXPECT_EQ(runs_of(HRegion(d.GetDictObject("roi"))), rect_runs(-1, 2, 3, 4));
	EXPECT_EQ(HDict(d.GetDictTuple("inner")[0].H()).GetDictTuple("x"), HTuple(0.25));
}

// Every value kind, serialized by its own operator; decode checks the result.
struct Kind {
	const char* name;
	HSerializedItem (*encode)();
	void (*decode)(const HSerializedItem&);
};

const Kind kKinds[] = {
	{"tuple",
	 [] {
		 HTuple t;
		 // Covers the smallest integer, a real, an empty and a filled string and a dictionary
		 // handle; a nested serialized item follows as the sixth element.
		 t.Append(std::numeric_limits<Hlong>::min()).Append(-0.5).Append("").Append("s").Append(sample_dict());
		 t.Append(HTuple(7).SerializeTuple());
		 return t.SerializeTuple();
	 },
	 [](const HSerializedItem& i) {
		 HTuple t;
		 t.DeserializeTuple(i);
		 // ASSERT returns from this lambda only, so the calling test carries on after a failure.
		 ASSERT_EQ(t.Length(), 6);
		 EXPECT_EQ(t[0].L(), std::numeric_limits<Hlong>::min());
		 EXPECT_EQ(t[1].D(), -0.5);
		 EXPECT_STREQ(t[2].S().TextA(), "");
		 expect_sample_dict(HDict(t[4].H()));
		 HTuple inner;
		 inner.DeserializeTuple(HSerializedItem(t[5].H()));
		 EXPECT_EQ(inner, HTuple(7));
	 }},
	{"dict", [] { return sample_dict().SerializeHandle(); },
	 [](const HSerializedItem& i) {
		 HHandle h;
		 h.DeserializeHandle(i);
		 expect_sample_dict(HDict(h));
	 }},
	{"image",
	 [] {
		 uint8_t px[12];
		 for (int k = 0; k < 12; k++)
			 px[k] = uint8_t(k * 20);
		 HImage img;
		 img.GenImage1("byte", 4, 3, px);
		 // Reduces the domain to 2 x 2 pixels while the image itself stays 4 x 3.
		 return img.ReduceDomain(HRegion(1, 1, 2, 2)).SerializeImage();
	 },
	 [](const HSerializedItem& i) {
		 HImage img;
		 img.DeserializeImage(i);
		 Hlong w, h;
		 img.GetImageSize(&w, &h);
		 // Checks both sizes at once: 4 * 10 + 3 = 43.
		 EXPECT_EQ(w * 10 + h, 43);
		 // Pixel (2, 3) has index 2 * 4 + 3 = 11 and value 11 * 20 = 220. It lies outside the
		 // domain, so this also shows that grey values there are stored.
		 EXPECT_EQ(img.GetGrayval(HTuple(2), HTuple(3)), HTuple(220));
		 EXPECT_EQ(runs_of(img.GetDomain()), rect_runs(1, 1, 2, 2));
	 }},
	{"region",
	 [] { return HRegion(0, 0, 0, 5).ConcatObj(region_of({{3, -7, -1}, {4, 2, 2}})).SerializeRegion(); },
	 [](const HSerializedItem& i) {
		 HRegion r;
		 r.DeserializeRegion(i);
		 ASSERT_EQ(r.CountObj(), 2);
		 EXPECT_EQ(runs_of(r.SelectObj(2)), (RunList{{3, -7, -1}, {4, 2, 2}}));
	 }},
	{"objects",
	 [] {
		 HTuple rows, cols;
		 rows.Append(0.5).Append(2.0);
		 cols.Append(1.0).Append(3.5);
		 HXLDCont c(rows, cols);
		 // Two contours give two polygons; the empty HXLDPoly adds no object, so the decoder
		 // expects 2.
		 return c.ConcatObj(c).GenPolygonsXld("ramer", 0.1).ConcatObj(HXLDPoly()).SerializeObject();
	 },
	 [](const HSerializedItem& i) {
		 HObject o;
		 o.DeserializeObject(i);
		 ASSERT_EQ(o.CountObj(), 2);
		 HTuple r, c;
		 HXLDPoly(o.SelectObj(2)).GetPolygonXld(&r, &c, nullptr, nullptr);
		 EXPECT_EQ(c, HTuple(1.0).Append(3.5));
	 }},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Kind;
// parameters are then printed by name.
void PrintTo(const Kind& k, std::ostream* os)
{
	*os << k.name;
}

class Serialization : public ::testing::TestWithParam<Kind> {};

} // namespace

TEST_P(Serialization, RoundTripRestoresTheValue)
{
	HSerializedItem item = GetParam().encode();
	GetParam().decode(item);
	// Through bytes, as files carry them.
	GetParam().decode(item_of(bytes_of(item)));
}

TEST_P(Serialization, EveryTruncationIsRefused)
{
	std::vector<uint8_t> full = bytes_of(GetParam().encode());
	// Runs from the empty item to one byte short of the full one. Each cut must fail with
	// H_ERR_FORMAT, whether it falls in the header or in the payload.
	for (size_t n = 0; n < full.size(); n++) {
		std::vector<uint8_t> cut(full.begin(), full.begin() + n);
		try {
			GetParam().decode(item_of(cut));
			ADD_FAILURE() << "truncation to " << n << " bytes accepted";
		} catch (const HException& e) {
			EXPECT_EQ(e.ErrorCode(), H_ERR_FORMAT) << n;
		}
	}
}

TEST_P(Serialization, CorruptHeadersAndTrailingBytesAreRefused)
{
	const std::vector<uint8_t> good = bytes_of(GetParam().encode());
	// One header byte is changed at a time: byte 0 belongs to the leading letters, byte 6 is the
	// kind and byte 8 is the low byte of the payload length.
	struct Damage {
		size_t at;
		uint8_t value;
	} damages[] = {{0, 'X'}, {4, 2}, {6, 9}, {8, 0xff}};
	for (const Damage& d : damages) {
		// A fresh copy for each case, so a refusal comes from this one byte alone.
		std::vector<uint8_t> bad = good;
		bad[d.at] = d.value;
		EXPECT_THROW(GetParam().decode(item_of(bad)), HException) << d.at;
	}
	std::vector<uint8_t> longer = good;
	longer.push_back(0);
	EXPECT_THROW(GetParam().decode(item_of(longer)), HException);
	// Only the length field grown to match: trailing bytes inside the payload.
	uint32_t len;
	// The length sits in bytes 8 to 11. Raising it by one makes header and item size agree again,
	// so the refusal has to come from the payload reader.
	std::memcpy(&len, &longer[8], 4);
	len++;
	std::memcpy(&longer[8], &len, 4);
	EXPECT_THROW(GetParam().decode(item_of(longer)), HException);
}

INSTANTIATE_TEST_SUITE_P(HalconValues, Serialization, ::testing::ValuesIn(kKinds),
			 [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });

TEST(Serialization, ItemOfOneKindIsNotReadAsAnother)
{
	HSerializedItem tuple_item = HTuple(1).SerializeTuple();
	HRegion r;
	EXPECT_THROW(r.DeserializeRegion(tuple_item), HException);
	HImage img;
	EXPECT_THROW(img.DeserializeImage(HRegion(0, 0, 1, 1).SerializeRegion()), HException);
}

TEST(Serialization, CorruptRunsAreRefused)
{
	std::vector<uint8_t> b = bytes_of(HRegion(0, 0, 0, 3).SerializeRegion());
	// Payload: u32 count 1, u8 class, u32 runs 1, then row, cb, ce.
	const size_t ce_at = 12 + 4 + 1 + 4 + 8;
	// The offset is 12 + 4 + 1 + 4 + 8 = 29, the end column. The run starts at column 0, so an end
	// of -5 lies before its start.
	int32_t before = -5;
	std::memcpy(&b[ce_at], &before, 4);
	HRegion r;
	EXPECT_THROW(r.DeserializeRegion(item_of(b)), HException);
}

TEST(Serialization, IntegerBeyondHlongIsRefusedNotCut)
{
	// Integers are stored with 64 bits: 2^32 + 7, as a build with a 64-bit
	// Hlong writes it, is kept there and refused by the camera's 32-bit one.
	std::vector<uint8_t> b = bytes_of(HTuple(Hlong(7)).SerializeTuple());
	// Payload: u32 count 1, u8 element type, then the value.
	const size_t value_at = 12 + 4 + 1;
	// Confirms the computed offset, 17, and that the low byte comes first, before the value is
	// edited.
	ASSERT_EQ(b.at(value_at), 7);
	// Byte 4 of the value carries bits 32 to 39, so setting it to 1 adds 2^32 to the 7.
	b[value_at + 4] = 1;
	HTuple t;
	if constexpr (sizeof(Hlong) == 8) {
		t.DeserializeTuple(item_of(b));
		EXPECT_EQ(t[0].L(), static_cast<Hlong>((int64_t(1) << 32) + 7));
	} else {
		try {
			t.DeserializeTuple(item_of(b));
			ADD_FAILURE() << "integer cut to " << t[0].L();
		} catch (const HException& e) {
			EXPECT_EQ(e.ErrorCode(), H_ERR_FORMAT);
		}
	}
}

TEST(Serialization, CyclicDictionaryIsRefused)
{
	HDict d;
	// The tuple holds a handle to d itself, not a copy, so following the values would never end.
	d.SetDictTuple("self", HTuple(d));
	EXPECT_THROW(d.SerializeHandle(), HException);
	d.RemoveDictKey("self"); // breaks the reference cycle
}

TEST(HSerializedItem, BorrowedBlockIsReleasedWithTheItem)
{
	std::vector<uint8_t> bytes = bytes_of(HTuple("kept").SerializeTuple());
	// With "false" the item takes over this block and releases it, so the test does not free it.
	void* block = std::malloc(bytes.size());
	std::memcpy(block, bytes.data(), bytes.size());
	HTuple t;
	{
		HSerializedItem item(block, Hlong(bytes.size()), "false");
		Hlong n;
		EXPECT_EQ(item.GetSerializedItemPtr(&n), block); // not copied
		EXPECT_EQ(n, Hlong(bytes.size()));
		// A second holder of the same item; the block must be released once, after both are gone.
		HSerializedItem shared(HTuple(item)[0].H()); // same item through a handle
		t.DeserializeTuple(shared);
	} // ASan reports a leak if the block is not freed here
	EXPECT_EQ(t, HTuple("kept"));
	EXPECT_THROW(HSerializedItem(block, 4, "maybe"), HException);
	EXPECT_THROW(HSerializedItem{HDict()}, HException);
	HSerializedItem empty;
	EXPECT_THROW(empty.GetSerializedItemPtr(nullptr), HException);
}
