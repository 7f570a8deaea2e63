/*
 * Implements reference-counted handles and their two kinds, serialized items and dictionaries. A
 * handle only holds a shared pointer to a resource, and the derived classes check with
 * dynamic_cast that it is of their kind. Dictionary methods reach the resource through dict_of()
 * and then lock its mutex around any access to the entries, since several handles may share one
 * dictionary. Serialization is passed on to the codec functions.
 */
#include <atomic>
#include <cstring>

#include "codec.h"
#include "error.h"
#include "handles.h"

namespace HalconCpp {

using detail::DictResource;
using detail::raise;

namespace detail {

HandleResource::HandleResource() : id([] {
	// Ids start at 1, which leaves 0 for Id() to report on an empty handle. The counter is atomic,
	// so resources created in different threads get different ids.
	static std::atomic<Hlong> next{1};
	return next++;
}())
{
}

} // namespace detail

// --- HHandle -------------------------------------------------------------

HString HHandle::SemType() const
{
	return HString(res_ ? res_->sem_type() : "any");
}

HTuple HHandle::TupleSemType() const
{
	return HTuple(SemType());
}

Hlong HHandle::Id() const
{
	return res_ ? res_->id : 0;
}

HSerializedItem HHandle::SerializeHandle() const
{
	// An empty handle is refused only at this top level; inside a tuple the codec writes it as a
	// null handle.
	if (!res_)
		raise("serialize_handle", "handle not initialised", H_ERR_HANDLE);
	return detail::make_item(detail::encode_handle(*this));
}

void HHandle::DeserializeHandle(const HSerializedItem& item)
{
	// Decoding finishes before the assignment, so corrupt data throws and leaves this handle
	// unchanged. On success it refers to a newly built resource, not to the one that was
	// serialized.
	auto [p, n] = detail::item_bytes(item, "deserialize_handle");
	*this = detail::decode_handle(p, n, "deserialize_handle");
}

// --- HSerializedItem -----------------------------------------------------

HSerializedItem::HSerializedItem(const HHandle& handle) : HHandle(handle)
{
	// The cast also yields null for an empty handle, which is then reported with the type "any".
	if (!dynamic_cast<const detail::ItemResource*>(res_.get()))
		raise("HSerializedItem", "handle is not a serialized item (" + handle.SemType().Str() + ")",
		      H_ERR_HANDLE);
}

HSerializedItem::HSerializedItem(void* data, Hlong size, const char* copy)
{
	CreateSerializedItemPtr(data, size, copy);
}

// With "true" the bytes are copied and the caller keeps the block. With "false" the item takes the
// block over and releases it with free(), so it must come from malloc and the caller must not free
// it. The argument checks throw before any takeover.
void HSerializedItem::CreateSerializedItemPtr(void* data, Hlong size, const char* copy)
{
	if (size < 0 || (size > 0 && !data))
		raise("create_serialized_item_ptr", "bad memory block", H_ERR_VALUE);
	std::string c = copy ? copy : "";
	if (c == "true") {
		const uint8_t* p = static_cast<const uint8_t*>(data);
		res_ = std::make_shared<detail::ItemResource>(std::vector<uint8_t>(p, p + size));
	} else if (c == "false") {
		res_ = std::make_shared<detail::ItemResource>(data, size_t(size));
	} else {
		raise("create_serialized_item_ptr", "copy must be \"true\" or \"false\"", H_ERR_VALUE);
	}
}

// Returns the item's own memory, not a copy: the caller must not free it, and it is valid only
// while a handle to the item exists. size may be null.
void* HSerializedItem::GetSerializedItemPtr(Hlong* size) const
{
	auto [p, n] = detail::item_bytes(*this, "get_serialized_item_ptr");
	if (size)
		*size = Hlong(n);
	return const_cast<uint8_t*>(p);
}

// --- HDict ---------------------------------------------------------------

namespace {

// An empty handle fails the cast too and gives the same error. The reference is valid only as long
// as res keeps the resource alive.
DictResource& dict_of(const std::shared_ptr<detail::HandleResource>& res, const char* proc)
{
	auto d = dynamic_cast<DictResource*>(res.get());
	if (!d)
		raise(proc, "handle is not a dictionary", H_ERR_HANDLE);
	return *d;
}

std::string one_key(const HTuple& key, const char* proc)
{
	if (key.Length() != 1)
		raise(proc, "exactly one key expected", H_ERR_COUNT);
	return key[0].S().Str();
}

// The caller must hold d.mu and keep holding it while using the result, because adding or erasing
// an entry can invalidate the pointer.
DictResource::Entry* find(DictResource& d, const std::string& key)
{
	for (auto& e : d.entries)
		if (e.key == key)
			return &e;
	return nullptr;
}

// Looking up and writing under one lock keeps keys unique. Setting a, b and then a again leaves
// the order a, b with the new value for a.
void set_entry(DictResource& d, DictResource::Entry e)
{
	std::lock_guard<std::mutex> lock(d.mu);
	if (auto old = find(d, e.key))
		*old = std::move(e); // keeps the key's place
	else
		d.entries.push_back(std::move(e));
}

DictResource::Entry get_entry(DictResource& d, const std::string& key, const char* proc)
{
	std::lock_guard<std::mutex> lock(d.mu);
	auto e = find(d, key);
	if (!e)
		raise(proc, "key '" + key + "' not in dictionary", H_ERR_KEY);
	// The copy is made before the lock is released, so the caller's entry is unaffected by later
	// changes to the dictionary.
	return *e;
}

} // namespace

HDict::HDict()
{
	CreateDict();
}

HDict::HDict(const HHandle& handle) : HHandle(handle)
{
	dict_of(res_, "HDict");
}

void HDict::CreateDict()
{
	res_ = std::make_shared<DictResource>();
}

HDict HDict::CopyDict() const
{
	DictResource& d = dict_of(res_, "copy_dict");
	HDict copy;
	// Only the source needs locking, as no other thread can reach the new dictionary yet. The
	// entries are copied, but a handle stored in them still refers to the same resource, so a
	// nested dictionary is shared by both.
	std::lock_guard<std::mutex> lock(d.mu);
	dict_of(copy.res_, "copy_dict").entries = d.entries;
	return copy;
}

void HDict::SetDictTuple(const char* key, const HTuple& value)
{
	set_entry(dict_of(res_, "set_dict_tuple"), {key ? key : "", false, value, HObject()});
}

void HDict::SetDictTuple(const HTuple& key, const HTuple& value)
{
	SetDictTuple(one_key(key, "set_dict_tuple").c_str(), value);
}

HTuple HDict::GetDictTuple(const char* key) const
{
	auto e = get_entry(dict_of(res_, "get_dict_tuple"), key ? key : "", "get_dict_tuple");
	if (e.is_object)
		raise("get_dict_tuple", std::string("key '") + key + "' holds an object", H_ERR_TYPE);
	return e.tuple;
}

HTuple HDict::GetDictTuple(const HTuple& key) const
{
	return GetDictTuple(one_key(key, "get_dict_tuple").c_str());
}

void HDict::SetDictObject(const HObject& object, const char* key)
{
	set_entry(dict_of(res_, "set_dict_object"), {key ? key : "", true, HTuple(), object});
}

void HDict::SetDictObject(const HObject& object, const HTuple& key)
{
	SetDictObject(object, one_key(key, "set_dict_object").c_str());
}

HObject HDict::GetDictObject(const char* key) const
{
	auto e = get_entry(dict_of(res_, "get_dict_object"), key ? key : "", "get_dict_object");
	if (!e.is_object)
		raise("get_dict_object", std::string("key '") + key + "' holds a tuple", H_ERR_TYPE);
	return e.object;
}

HObject HDict::GetDictObject(const HTuple& key) const
{
	return GetDictObject(one_key(key, "get_dict_object").c_str());
}

HTuple HDict::GetDictParam(const char* param, const HTuple& keys) const
{
	DictResource& d = dict_of(res_, "get_dict_param");
	std::string p = param ? param : "";
	// One lock covers the whole query, so the answers for all keys describe the same state.
	std::lock_guard<std::mutex> lock(d.mu);
	HTuple out;
	// The keys argument is not used here; the result follows insertion order.
	if (p == "keys") {
		for (const auto& e : d.entries)
			out.PushS(e.key);
		return out;
	}
	// Checked before the loop, so an unknown parameter throws even when keys is empty.
	if (p != "key_exists" && p != "key_data_type")
		raise("get_dict_param", "unknown parameter '" + p + "'", H_ERR_VALUE);
	for (Hlong i = 0; i < keys.Length(); i++) {
		const auto e = find(d, keys[i].S().Str());
		// A missing key is a normal answer here but an error for "key_data_type". In a dictionary
		// with only a, asking "key_exists" for a and x gives 1, 0.
		if (p == "key_exists") {
			out.PushL(Hlong(e ? 1 : 0));
		} else {
			if (!e)
				raise("get_dict_param", "key '" + keys[i].S().Str() + "' not in dictionary", H_ERR_KEY);
			out.PushS(e->is_object ? "object" : "tuple");
		}
	}
	return out;
}

void HDict::RemoveDictKey(const HTuple& keys)
{
	DictResource& d = dict_of(res_, "remove_dict_key");
	std::lock_guard<std::mutex> lock(d.mu);
	for (Hlong i = 0; i < keys.Length(); i++) {
		// A non-string key throws here, and the keys handled before it stay removed.
		std::string k = keys[i].S().Str();
		for (auto it = d.entries.begin(); it != d.entries.end(); ++it)
			if (it->key == k) {
				d.entries.erase(it);
				// Erasing invalidates the iterator, so the loop must end here; keys are unique, so
				// there is no second match. A key that is not found is skipped without an error.
				break;
			}
	}
}

} // namespace HalconCpp
