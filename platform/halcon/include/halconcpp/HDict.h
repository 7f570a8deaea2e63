// HDict: a dictionary handle. Copies share one dictionary; keys (texts)
// keep their insertion order; each key holds a tuple or an object.
#ifndef HALCONCPP_HDICT_H
#define HALCONCPP_HDICT_H

#include "halconcpp/HHandle.h"
#include "halconcpp/HObject.h"
#include "halconcpp/HTuple.h"

namespace HalconCpp {

class HDict : public HHandle {
public:
	// A new, empty dictionary (never an uninitialised handle).
	HDict();
	// Shares the dictionary of handle; a handle of another kind or an
	// uninitialised one throws H_ERR_HANDLE.
	HDict(const HHandle& handle);

	// Replaces this handle by a new, empty dictionary.
	void CreateDict();
	// Independent copy: tuples and objects copied, nested handles shared.
	HDict CopyDict() const;

	void SetDictTuple(const char* key, const HTuple& value);
	void SetDictTuple(const HString& key, const HTuple& value) { SetDictTuple(key.TextA(), value); }
	void SetDictTuple(const HTuple& key, const HTuple& value);
	// A missing key, or one holding an object, throws H_ERR_KEY / H_ERR_TYPE.
	HTuple GetDictTuple(const char* key) const;
	HTuple GetDictTuple(const HString& key) const { return GetDictTuple(key.TextA()); }
	HTuple GetDictTuple(const HTuple& key) const;

	void SetDictObject(const HObject& object, const char* key);
	void SetDictObject(const HObject& object, const HString& key) { SetDictObject(object, key.TextA()); }
	void SetDictObject(const HObject& object, const HTuple& key);
	HObject GetDictObject(const char* key) const;
	HObject GetDictObject(const HString& key) const { return GetDictObject(key.TextA()); }
	HObject GetDictObject(const HTuple& key) const;

	// "keys" (keys ignored): all keys in insertion order; "key_exists":
	// 1 or 0 per key; "key_data_type": "tuple" or "object" per key (a
	// missing key throws H_ERR_KEY).
	HTuple GetDictParam(const char* param, const HTuple& keys) const;
	void RemoveDictKey(const HTuple& keys);
};

} // namespace HalconCpp

#endif
