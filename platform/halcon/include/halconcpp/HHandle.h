// HHandle: shared reference to a library resource (dictionary, serialized
// item); HSerializedItem: a block of serialized bytes.
#ifndef HALCONCPP_HHANDLE_H
#define HALCONCPP_HHANDLE_H

#include <memory>

#include "halconcpp/HException.h"
#include "halconcpp/HString.h"

namespace HalconCpp {

class HTuple;
class HSerializedItem;

namespace detail {
class HandleResource;
}

class HHandle {
public:
	HHandle() = default;
	virtual ~HHandle() = default;

	bool IsInitialized() const { return res_ != nullptr; }
	void ClearHandle() { res_.reset(); }

	// Semantic type as a one-string tuple: "dict", "serialized_item", or
	// "any" for an uninitialised handle.
	HTuple TupleSemType() const;
	HString SemType() const;

	// Deep serialization of the resource (a dictionary with its entries, a
	// serialized item with its bytes).
	HSerializedItem SerializeHandle() const;
	void DeserializeHandle(const HSerializedItem& item);

	// Two handles are equal when they refer to the same resource.
	bool operator==(const HHandle& o) const { return res_ == o.res_; }
	bool operator!=(const HHandle& o) const { return res_ != o.res_; }

	// Small number naming the resource in text forms; 0 when uninitialised.
	Hlong Id() const;

	// Library-internal access.
	const std::shared_ptr<detail::HandleResource>& Resource() const { return res_; }
	explicit HHandle(std::shared_ptr<detail::HandleResource> res) : res_(std::move(res)) {}

protected:
	std::shared_ptr<detail::HandleResource> res_;
};

class HSerializedItem : public HHandle {
public:
	HSerializedItem() = default;
	// Shares the item a handle refers to; a handle of another kind throws.
	HSerializedItem(const HHandle& handle);
	// Item over size bytes at data. copy "true" copies them; copy "false"
	// takes the block over without copying: it must come from malloc and is
	// released with free() when the last reference to the item goes.
	HSerializedItem(void* data, Hlong size, const char* copy);

	void CreateSerializedItemPtr(void* data, Hlong size, const char* copy);
	// Address and length of the item's bytes; they live as long as the item.
	void* GetSerializedItemPtr(Hlong* size) const;
	void ClearSerializedItem() { ClearHandle(); }
};

} // namespace HalconCpp

#endif
