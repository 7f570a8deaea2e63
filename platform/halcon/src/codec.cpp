/*
 * Converts tuples, object tuples and handles to framed byte items and back. Encoding runs start(),
 * then the put_ functions, which append the payload, then frame(), which completes the header.
 * Decoding runs open() on the header, the matching get_ functions, then finish(). Tuples and
 * handles recurse into each other through dictionaries, and a depth count bounds that recursion.
 * Fields carry no names or sizes to skip by, so each put_ function and its get_ partner must
 * change together.
 */
#include "codec.h"

#include <cmath>
#include <cstring>

#include "bytes.h"
#include "error.h"
#include "handles.h"
#include "items.h"

namespace HalconCpp::detail {

namespace {

constexpr char kMagic[4] = {'Z', 'H', 'S', 'I'};
constexpr uint16_t kVersion = 1;
// 4 magic bytes, 2 for the version, 2 for the kind and 4 for the payload length.
constexpr size_t kHeader = 12;
// Handles nested in tuples in dictionaries in ...; deeper (or cyclic)
// structures are refused rather than followed.
constexpr int kMaxDepth = 16;

// These tag values are stored in the items, so changing one makes existing items unreadable.
enum Tag : uint8_t { TagLong = 1, TagDouble = 2, TagString = 4, TagHandle = 16 };
enum HandleTag : uint8_t { HNull = 0, HDictTag = 1, HItemTag = 2 };
enum EntryTag : uint8_t { EntryTuple = 1, EntryObject = 2 };

void put_tuple(ByteWriter& w, const HTuple& t, int depth);
void put_object(ByteWriter& w, const HObject& o);
void put_handle(ByteWriter& w, const HHandle& h, int depth);
HTuple get_tuple(ByteReader& r, int depth);
HObject get_object(ByteReader& r);
HHandle get_handle(ByteReader& r, int depth);

void put_runs(ByteWriter& w, const Runs& runs)
{
	w.u32(static_cast<uint32_t>(runs.size()));
	for (const Run& x : runs) {
		w.i32(x.row);
		w.i32(x.cb);
		w.i32(x.ce);
	}
}

Runs get_runs(ByteReader& r)
{
	uint32_t n = r.u32();
	// A run takes three 32-bit fields, 12 bytes. Checking the count first keeps a false one from
	// causing a huge allocation.
	r.require(n, 12);
	Runs runs(n);
	for (Run& x : runs) {
		x.row = r.i32();
		x.cb = r.i32();
		x.ce = r.i32();
		// The coordinates are widened to 64 bits before abs(), because the absolute value of the
		// smallest 32-bit integer does not fit in 32 bits. A run with ce equal to cb is accepted.
		if (x.ce < x.cb || std::abs(int64_t(x.row)) > kMaxCoord ||
		    std::abs(int64_t(x.cb)) > kMaxCoord || std::abs(int64_t(x.ce)) > kMaxCoord)
			r.corrupt("bad run");
	}
	// The stored order is not relied on; the runs are passed through canonical() before a region
	// or image domain uses them.
	return canonical(std::move(runs));
}

void put_tuple(ByteWriter& w, const HTuple& t, int depth)
{
	w.u32(static_cast<uint32_t>(t.Length()));
	for (const TupleValue& v : t.Values()) {
		if (const Hlong* l = std::get_if<Hlong>(&v)) {
			w.u8(TagLong);
			w.i64(*l);
		} else if (const double* d = std::get_if<double>(&v)) {
			w.u8(TagDouble);
			w.f64(*d);
		} else if (const HString* s = std::get_if<HString>(&v)) {
			w.u8(TagString);
			w.text(s->Str());
		} else {
			w.u8(TagHandle);
			// Only this step raises the depth; put_handle passes its own depth on unchanged to the
			// tuples of a dictionary. One level of nesting therefore counts once.
			put_handle(w, std::get<HHandle>(v), depth + 1);
		}
	}
}

HTuple get_tuple(ByteReader& r, int depth)
{
	uint32_t n = r.u32();
	// Each element takes at least its tag byte, so n cannot exceed the bytes left.
	r.require(n, 1);
	HTuple t;
	for (uint32_t i = 0; i < n; i++) {
		switch (r.u8()) {
		case TagLong: {
			// integers are stored with 64 bits; the camera's Hlong has 32
			int64_t v = r.i64();
			// The cast to Hlong and back changes the value exactly when it does not fit. With a
			// 32-bit Hlong, 2^32 would come back as 0 and is refused.
			if (static_cast<int64_t>(static_cast<Hlong>(v)) != v)
				r.corrupt("integer beyond Hlong");
			t.PushL(static_cast<Hlong>(v));
			break;
		}
		case TagDouble:
			t.PushD(r.f64());
			break;
		case TagString: {
			std::string s = r.text();
			// HString stops at the first NUL, so such a string would otherwise be shortened
			// silently.
			if (s.find('\0') != std::string::npos)
				r.corrupt("NUL in string");
			t.PushS(s);
			break;
		}
		case TagHandle:
			t.Push(TupleValue(get_handle(r, depth + 1)));
			break;
		default:
			r.corrupt("unknown element type");
		}
	}
	return t;
}

void put_item(ByteWriter& w, const IconicItem& it)
{
	w.u8(static_cast<uint8_t>(it.cls));
	switch (it.cls) {
	case ItemClass::Region:
		put_runs(w, static_cast<const RegionItem&>(it).runs);
		break;
	case ItemClass::Image: {
		const ImageItem& im = static_cast<const ImageItem&>(it);
		w.i32(im.width);
		w.i32(im.height);
		w.u8(static_cast<uint8_t>(im.planes.size()));
		w.u8(1); // byte pixels
		// The domain comes before the pixels, and get_item reads it in that place. Each plane must
		// hold at least width * height bytes.
		put_runs(w, im.domain);
		for (const auto& p : im.planes)
			w.bytes(p->data(), size_t(im.width) * size_t(im.height));
		break;
	}
	case ItemClass::XldCont:
	case ItemClass::XldPoly: {
		const XldItem& x = static_cast<const XldItem&>(it);
		w.u32(static_cast<uint32_t>(x.points.size()));
		for (const Point& p : x.points) {
			w.f64(p.row);
			w.f64(p.col);
		}
		break;
	}
	}
}

ItemPtr get_item(ByteReader& r)
{
	uint8_t cls = r.u8();
	switch (cls) {
	case uint8_t(ItemClass::Region):
		return std::make_shared<RegionItem>(get_runs(r));
	case uint8_t(ItemClass::Image): {
		int32_t w = r.i32(), h = r.i32();
		uint8_t channels = r.u8(), type = r.u8();
		// The product is formed in 64 bits so that it cannot wrap before the comparison. Sides of
		// at least 1 also keep n below from being zero, which require() would take as no minimum
		// size.
		if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide ||
		    int64_t(w) * h > kMaxImagePixels)
			r.corrupt("bad image size");
		if (channels < 1 || channels > 4 || type != 1)
			r.corrupt("bad image type");
		Runs domain = get_runs(r);
		size_t n = size_t(w) * size_t(h);
		// Confirms that the pixels of all channels are present before the first plane is
		// allocated.
		r.require(channels, n);
		std::vector<std::shared_ptr<Plane>> planes;
		for (uint8_t c = 0; c < channels; c++) {
			auto p = std::make_shared<Plane>(n);
			std::memcpy(p->data(), r.take(n), n);
			planes.push_back(std::move(p));
		}
		return std::make_shared<ImageItem>(w, h, std::move(planes), std::move(domain));
	}
	case uint8_t(ItemClass::XldCont):
	case uint8_t(ItemClass::XldPoly): {
		uint32_t n = r.u32();
		// A point is two doubles, 16 bytes.
		r.require(n, 16);
		std::vector<Point> pts(n);
		for (Point& p : pts) {
			p.row = r.f64();
			p.col = r.f64();
			if (!std::isfinite(p.row) || !std::isfinite(p.col))
				r.corrupt("point not finite");
		}
		return std::make_shared<XldItem>(ItemClass(cls), std::move(pts));
	}
	default:
		r.corrupt("unknown object class");
	}
}

void put_object(ByteWriter& w, const HObject& o)
{
	w.u32(static_cast<uint32_t>(o.CountObj()));
	for (const ItemPtr& it : o.Items())
		put_item(w, *it);
}

HObject get_object(ByteReader& r)
{
	uint32_t n = r.u32();
	// The smallest object is an empty region or contour: one class byte and a 32-bit count, 5
	// bytes.
	r.require(n, 5);
	std::vector<ItemPtr> items;
	for (uint32_t i = 0; i < n; i++)
		items.push_back(get_item(r));
	return HObject(std::move(items));
}

void put_handle(ByteWriter& w, const HHandle& h, int depth)
{
	// A dictionary that contains itself reaches depth 17 here and throws, where following it would
	// never end.
	if (depth > kMaxDepth)
		raise("serialize_handle", "handles nested too deep or cyclic", H_ERR_VALUE);
	const HandleResource* res = h.Resource().get();
	if (!res) {
		w.u8(HNull);
	} else if (auto d = dynamic_cast<const DictResource*>(res)) {
		std::vector<DictResource::Entry> entries;
		{
			// The entries are copied under the lock and encoded after its release. A dictionary
			// that contains itself would otherwise lock the same non-recursive mutex again during
			// the recursion.
			std::lock_guard<std::mutex> lock(d->mu);
			entries = d->entries;
		}
		w.u8(HDictTag);
		w.u32(static_cast<uint32_t>(entries.size()));
		for (const auto& e : entries) {
			w.text(e.key);
			w.u8(e.is_object ? EntryObject : EntryTuple);
			if (e.is_object)
				put_object(w, e.object);
			else
				put_tuple(w, e.tuple, depth);
		}
	} else {
		// The cast is unchecked: whatever is neither null nor a dictionary is taken to be an
		// ItemResource. Another resource type would need its own branch before this one.
		auto it = static_cast<const ItemResource*>(res);
		w.u8(HItemTag);
		w.u32(static_cast<uint32_t>(it->size()));
		w.bytes(it->data(), it->size());
	}
}

HHandle get_handle(ByteReader& r, int depth)
{
	if (depth > kMaxDepth)
		r.corrupt("handles nested too deep");
	switch (r.u8()) {
	case HNull:
		return HHandle();
	case HDictTag: {
		HDict d;
		uint32_t n = r.u32();
		// The smallest entry is an empty key, 4 bytes of length, plus the kind byte.
		r.require(n, 5);
		for (uint32_t i = 0; i < n; i++) {
			std::string key = r.text();
			// The key is passed on as a C string, which would end at the NUL and could then match
			// a different key. A key that occurs twice keeps its first place and takes the later
			// value.
			if (key.find('\0') != std::string::npos)
				r.corrupt("NUL in key");
			uint8_t kind = r.u8();
			if (kind == EntryTuple)
				d.SetDictTuple(key.c_str(), get_tuple(r, depth));
			else if (kind == EntryObject)
				d.SetDictObject(get_object(r), key.c_str());
			else
				r.corrupt("unknown entry kind");
		}
		return d;
	}
	case HItemTag: {
		uint32_t n = r.u32();
		const uint8_t* p = r.take(n);
		// The nested bytes are copied as they are; their own header is checked only when that item
		// is decoded.
		return make_item(std::vector<uint8_t>(p, p + n));
	}
	default:
		r.corrupt("unknown handle type");
	}
}

// Expects a body begun by start() and empties it, since the buffer is moved out. An empty tuple
// has a 4-byte payload, its count, so the item is 16 bytes long.
std::vector<uint8_t> frame(ItemKind kind, ByteWriter& body)
{
	std::vector<uint8_t>& b = body.buffer();
	size_t payload = b.size() - kHeader;
	if (payload > UINT32_MAX)
		raise("serialize", "item larger than 4 GiB", H_ERR_VALUE);
	body.patch_u32(8, static_cast<uint32_t>(payload));
	// The kind is a 16-bit field at offset 6. Its values fit in the low byte, and start() has
	// already set the high byte to zero.
	b[6] = static_cast<uint8_t>(kind);
	return std::move(b);
}

ByteWriter start()
{
	ByteWriter w;
	w.bytes(kMagic, 4);
	w.u16(kVersion);
	// The kind and the length are zero placeholders until frame() fills them in.
	w.u16(0);
	w.u32(0);
	return w;
}

// Returns the reader placed at the start of the payload. proc is the operator name that the
// reader's errors will carry.
ByteReader open(const uint8_t* p, size_t n, ItemKind kind, const char* proc)
{
	ByteReader r(p, n, proc);
	const uint8_t* magic = r.take(4);
	if (std::memcmp(magic, kMagic, 4) != 0)
		r.corrupt("not a serialized item");
	if (r.u16() != kVersion)
		r.corrupt("unsupported version");
	if (r.u16() != uint16_t(kind))
		r.corrupt("item holds another kind of value");
	if (r.u32() != r.left())
		r.corrupt("length does not match");
	return r;
}

template <class T>
T finish(ByteReader& r, T value)
{
	// The value argument is fully decoded before this body runs, so left() counts what the decoder
	// did not consume.
	if (r.left() != 0)
		r.corrupt("trailing bytes");
	return value;
}

} // namespace

std::vector<uint8_t> encode_tuple(const HTuple& t)
{
	ByteWriter w = start();
	put_tuple(w, t, 0);
	return frame(ItemKind::Tuple, w);
}

std::vector<uint8_t> encode_object(const HObject& o)
{
	ByteWriter w = start();
	put_object(w, o);
	return frame(ItemKind::Object, w);
}

std::vector<uint8_t> encode_handle(const HHandle& h)
{
	ByteWriter w = start();
	put_handle(w, h, 0);
	return frame(ItemKind::Handle, w);
}

HTuple decode_tuple(const uint8_t* p, size_t n, const char* proc)
{
	ByteReader r = open(p, n, ItemKind::Tuple, proc);
	return finish(r, get_tuple(r, 0));
}

HObject decode_object(const uint8_t* p, size_t n, const char* proc)
{
	ByteReader r = open(p, n, ItemKind::Object, proc);
	return finish(r, get_object(r));
}

HHandle decode_handle(const uint8_t* p, size_t n, const char* proc)
{
	ByteReader r = open(p, n, ItemKind::Handle, proc);
	return finish(r, get_handle(r, 0));
}

HSerializedItem make_item(std::vector<uint8_t> bytes)
{
	return HSerializedItem(HHandle(std::make_shared<ItemResource>(std::move(bytes))));
}

// The pointer refers to memory owned by the item's resource, so it must not be used after the last
// handle to that resource is gone.
std::pair<const uint8_t*, size_t> item_bytes(const HSerializedItem& item, const char* proc)
{
	auto res = dynamic_cast<const ItemResource*>(item.Resource().get());
	if (!res)
		raise(proc, "serialized item not initialised", H_ERR_HANDLE);
	return {res->data(), res->size()};
}

} // namespace HalconCpp::detail
