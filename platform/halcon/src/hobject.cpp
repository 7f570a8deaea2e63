/*
 * Handles lists of shared items whatever their class: selecting, joining, replacing, storing, and
 * naming them by integer keys. The as_ functions turn a generic item into a typed one after
 * checking its class tag, and the image and region code goes through them. Methods that return an
 * object build a new list that shares the items. Methods that load into an object replace its list
 * only after the whole input has been resolved. The key registry is process-wide state behind a
 * mutex.
 */
#include <fstream>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "codec.h"
#include "error.h"
#include "files.h"
#include "items.h"

namespace HalconCpp {

using detail::ItemPtr;
using detail::raise;

namespace detail {

// These names are also compared as text by require_class, so changing one means changing its
// callers.
const char* class_name(ItemClass c)
{
	switch (c) {
	case ItemClass::Region:
		return "region";
	case ItemClass::Image:
		return "image";
	case ItemClass::XldCont:
		return "xld_cont";
	case ItemClass::XldPoly:
		return "xld_poly";
	}
	return "unknown";
}

// Builds one run per row with inclusive ends. Width 4 and height 2 give {0, 0, 3} and {1, 0, 3}.
Runs full_rect(int32_t w, int32_t h)
{
	Runs r;
	r.reserve(size_t(h));
	for (int32_t y = 0; y < h; y++)
		r.push_back({y, 0, w - 1});
	return r;
}

namespace {

[[noreturn]] void not_class(const ItemPtr& p, const char* want, const char* proc)
{
	raise(proc, std::string("object is ") + class_name(p->cls) + ", expected " + want, H_ERR_TYPE);
}

} // namespace

// The class tag is what makes the static_cast valid. The result refers to the item itself and must
// not outlive it.
const RegionItem& as_region(const ItemPtr& p, const char* proc)
{
	if (p->cls != ItemClass::Region)
		not_class(p, "region", proc);
	return static_cast<const RegionItem&>(*p);
}

const ImageItem& as_image(const ItemPtr& p, const char* proc)
{
	if (p->cls != ItemClass::Image)
		not_class(p, "image", proc);
	return static_cast<const ImageItem&>(*p);
}

const XldItem& as_xld(const ItemPtr& p, const char* proc)
{
	// Contours and polygons share the XldItem type, so both tags are accepted.
	if (p->cls != ItemClass::XldCont && p->cls != ItemClass::XldPoly)
		not_class(p, "xld", proc);
	return static_cast<const XldItem&>(*p);
}

// Guards operations defined for one object only; both an empty and a longer list raise.
const ItemPtr& single(const HObject& o, const char* proc)
{
	if (o.CountObj() != 1)
		raise(proc, "exactly one object expected, got " + std::to_string(o.CountObj()), H_ERR_COUNT);
	return o.Items()[0];
}

// Makes one region object per run list, in order. Empty lists become empty regions and are not
// dropped, so results can be matched to inputs by index.
HObject make_regions(std::vector<Runs> regions)
{
	std::vector<ItemPtr> items;
	items.reserve(regions.size());
	for (Runs& r : regions)
		items.push_back(std::make_shared<RegionItem>(std::move(r)));
	return HObject(std::move(items));
}

HObject make_region(Runs runs)
{
	std::vector<Runs> v;
	v.push_back(std::move(runs));
	return make_regions(std::move(v));
}

Runs union_all(const HObject& o, const char* proc)
{
	// A single region is returned as stored, without another canonical pass, so this relies on
	// stored runs being in canonical form already.
	if (o.CountObj() == 1)
		return as_region(o.Items()[0], proc).runs;
	Runs all;
	for (const ItemPtr& p : o.Items()) {
		const Runs& r = as_region(p, proc).runs;
		all.insert(all.end(), r.begin(), r.end());
	}
	// Joined lists can overlap and have rows out of order, so they need canonical before the run
	// operations use them.
	return canonical(std::move(all));
}

std::string with_extension(const char* file)
{
	std::string name = file ? file : "";
	size_t slash = name.find_last_of('/');
	size_t dot = name.find_last_of('.');
	// A dot counts as an extension only after the last slash: "a.b/part" becomes "a.b/part.hobj",
	// while "part.dat" stays as it is.
	if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
		name += ".hobj";
	return name;
}

std::vector<uint8_t> read_file(const std::string& path, const char* proc)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		raise(proc, "cannot open file '" + path + "'", H_ERR_FILE);
	std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	// The iterators end quietly on a read error as well as at the end of the file, so the stream
	// state has to tell the two apart.
	if (in.bad())
		raise(proc, "cannot read file '" + path + "'", H_ERR_FILE);
	return bytes;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes, const char* proc)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	if (out)
		out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
	// Closing flushes buffered bytes and may itself fail, for instance on a full disk, so it must
	// happen before the final test.
	if (out)
		out.close();
	if (!out)
		raise(proc, "cannot write file '" + path + "'", H_ERR_FILE);
}

} // namespace detail

// --- object keys ---------------------------------------------------------

namespace {

// Keys name live objects only: the registry holds weak references.
struct KeyRegistry {
	// Guards all other members, and also the step in which an item receives its key.
	std::mutex mu;
	std::unordered_map<Hlong, std::weak_ptr<const detail::IconicItem>> map;
	// Starts at 1 because key 0 on an item means that it has none yet.
	Hlong next = 1;
	// Size at which the next key request first clears out dead entries.
	size_t sweep_at = 1024;
};

KeyRegistry& registry()
{
	static KeyRegistry r;
	return r;
}

// Returns the item's key, assigning one on first use. Test and assignment happen under one lock,
// so two threads asking for the same item get the same key.
Hlong key_for(const ItemPtr& item)
{
	KeyRegistry& reg = registry();
	std::lock_guard<std::mutex> lock(reg.mu);
	Hlong k = item->key.load();
	if (k != 0)
		return k;
	if (reg.map.size() >= reg.sweep_at) {
		for (auto it = reg.map.begin(); it != reg.map.end();)
			it = it->second.expired() ? reg.map.erase(it) : std::next(it);
		// The limit doubles with the survivors, so sweeps stay rare as the map grows: 900 live
		// entries give 1800, while 100 give the minimum of 1024.
		reg.sweep_at = std::max<size_t>(1024, reg.map.size() * 2);
	}
	// Numbers are not handed out again, so the key of a dead object cannot come to name a later
	// one.
	k = reg.next++;
	item->key.store(k);
	reg.map.emplace(k, item);
	return k;
}

} // namespace

// --- HObject -------------------------------------------------------------

void HObject::require_class(const char* cls, const char* proc) const
{
	// Compares as std::string because comparing the two char pointers would compare addresses. An
	// empty object passes for any class.
	for (const ItemPtr& p : items_)
		if (std::string(detail::class_name(p->cls)) != cls)
			raise(proc, std::string("object is ") + detail::class_name(p->cls) + ", expected " + cls,
			      H_ERR_TYPE);
}

HObject HObject::SelectObj(Hlong index) const
{
	// Object indices count from 1, while the item list counts from 0.
	if (index < 1 || index > CountObj())
		raise("select_obj", "object index " + std::to_string(index) + " out of range (count " +
					    std::to_string(CountObj()) + ")", H_ERR_INDEX);
	return HObject({items_[size_t(index - 1)]});
}

HObject HObject::ConcatObj(const HObject& other) const
{
	std::vector<ItemPtr> all = items_;
	all.insert(all.end(), other.items_.begin(), other.items_.end());
	return HObject(std::move(all));
}

HObject HObject::ReplaceObj(const HObject& replacement, const HTuple& index) const
{
	if (replacement.CountObj() != 1 && replacement.CountObj() != index.Length())
		raise("replace_obj", "one replacement object, or one per index, expected", H_ERR_COUNT);
	// Works on a copy, so this object stays as it was. If an index occurs twice, the later
	// replacement wins.
	std::vector<ItemPtr> all = items_;
	for (Hlong i = 0; i < index.Length(); i++) {
		Hlong at = index[i].L();
		if (at < 1 || at > CountObj())
			raise("replace_obj", "object index " + std::to_string(at) + " out of range", H_ERR_INDEX);
		all[size_t(at - 1)] = replacement.items_[replacement.CountObj() == 1 ? 0 : size_t(i)];
	}
	return HObject(std::move(all));
}

HTuple HObject::GetObjClass() const
{
	HTuple t;
	for (const ItemPtr& p : items_)
		t.PushS(detail::class_name(p->cls));
	return t;
}

HTuple HObject::ObjToInteger(Hlong index, Hlong number) const
{
	// -1 means up to the last object: with 5 objects and index 2, number becomes 4. Index 6 gives
	// number 0 and an empty tuple, and anything higher goes negative and raises below.
	if (number == -1)
		number = CountObj() - index + 1;
	if (index < 1 || number < 0 || index + number - 1 > CountObj())
		raise("obj_to_integer", "object range out of range", H_ERR_INDEX);
	HTuple keys;
	for (Hlong i = index; i < index + number; i++)
		keys.PushL(key_for(items_[size_t(i - 1)]));
	return keys;
}

void HObject::IntegerToObj(const HTuple& keys)
{
	std::vector<ItemPtr> found;
	KeyRegistry& reg = registry();
	std::lock_guard<std::mutex> lock(reg.mu);
	for (Hlong i = 0; i < keys.Length(); i++) {
		Hlong k = keys[i].L();
		auto it = reg.map.find(k);
		// Locking the weak reference yields an owning pointer, or null if the object has died.
		// Holding it in found keeps the object alive until the list is replaced.
		ItemPtr p = it == reg.map.end() ? nullptr : it->second.lock();
		if (!p)
			raise("integer_to_obj", "no object with key " + std::to_string(k), H_ERR_KEY);
		found.push_back(std::move(p));
	}
	// Reached only when every key was resolved; one bad key leaves the old list in place.
	items_ = std::move(found);
	init_ = true;
}

HSerializedItem HObject::SerializeObject() const
{
	return detail::make_item(detail::encode_object(*this));
}

void HObject::DeserializeObject(const HSerializedItem& item)
{
	auto [p, n] = detail::item_bytes(item, "deserialize_object");
	*this = detail::decode_object(p, n, "deserialize_object");
}

void HObject::ReadObject(const char* file)
{
	// The file is read and decoded completely before the assignment, so a failure keeps the
	// current content.
	std::vector<uint8_t> bytes = detail::read_file(detail::with_extension(file), "read_object");
	*this = detail::decode_object(bytes.data(), bytes.size(), "read_object");
}

void HObject::WriteObject(const char* file) const
{
	detail::write_file(detail::with_extension(file), detail::encode_object(*this), "write_object");
}

// --- HObjectVector -------------------------------------------------------

HObjectVector::HObjectVector(Hlong dimension) : dim_(dimension)
{
	if (dimension != 0 && dimension != 1)
		raise("HObjectVector", "only dimensions 0 and 1 are supported", H_ERR_VALUE);
}

HObjectVector::HObjectVector(const HObject& leaf) : dim_(0), obj_(leaf)
{
}

// Indexing a writable vector grows it: index 3 on an empty one creates four leaves. Growth may
// move the entries, so references from earlier calls can become invalid. The const form raises
// instead.
HObjectVector& HObjectVector::operator[](Hlong i)
{
	if (dim_ != 1 || i < 0)
		raise("HObjectVector", "bad vector index", H_ERR_INDEX);
	if (size_t(i) >= entries_.size())
		entries_.resize(size_t(i) + 1, HObjectVector(Hlong(0)));
	return entries_[size_t(i)];
}

const HObjectVector& HObjectVector::operator[](Hlong i) const
{
	if (dim_ != 1 || i < 0 || i >= Length())
		raise("HObjectVector", "vector index " + std::to_string(i) + " out of range", H_ERR_INDEX);
	return entries_[size_t(i)];
}

// Only a vector of dimension 0 holds an object directly; one of dimension 1 must be indexed first.
HObject& HObjectVector::O()
{
	if (dim_ != 0)
		raise("HObjectVector::O", "not a leaf", H_ERR_TYPE);
	return obj_;
}

const HObject& HObjectVector::O() const
{
	if (dim_ != 0)
		raise("HObjectVector::O", "not a leaf", H_ERR_TYPE);
	return obj_;
}

HObjectVector& HObjectVector::Clear()
{
	// The dimension is kept, so the vector can be filled again in the same way.
	entries_.clear();
	obj_ = HObject();
	return *this;
}

} // namespace HalconCpp
