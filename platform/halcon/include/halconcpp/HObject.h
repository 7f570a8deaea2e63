// HObject: an immutable, shared tuple of iconic objects (images, regions,
// XLD contours and polygons); HObjectVector: a vector of object tuples.
#ifndef HALCONCPP_HOBJECT_H
#define HALCONCPP_HOBJECT_H

#include <memory>
#include <vector>

#include "halconcpp/HException.h"
#include "halconcpp/HTuple.h"

namespace HalconCpp {

class HSerializedItem;

namespace detail {
class IconicItem;
using ItemPtr = std::shared_ptr<const IconicItem>;
} // namespace detail

class HObject {
public:
	// An uninitialised object: counts as an empty tuple everywhere.
	HObject() = default;
	virtual ~HObject() = default;

	bool IsInitialized() const { return init_; }
	void Clear() { items_.clear(); init_ = false; }
	void GenEmptyObj() { items_.clear(); init_ = true; }

	Hlong CountObj() const { return static_cast<Hlong>(items_.size()); }
	// Object index (1-based) alone; out of range throws H_ERR_INDEX.
	HObject SelectObj(Hlong index) const;
	HObject operator[](Hlong index) const { return SelectObj(index); }
	HObject ConcatObj(const HObject& other) const;
	// Replaces the objects at the 1-based indexes by the objects of
	// replacement, one each (one replacement object serves all indexes).
	HObject ReplaceObj(const HObject& replacement, const HTuple& index) const;
	// Class name per object: "image", "region", "xld_cont", "xld_poly".
	HTuple GetObjClass() const;

	// Integer keys of number objects from index (1-based) on; number -1
	// takes all the rest. A key names its object for as long as any tuple
	// still holds that object.
	HTuple ObjToInteger(Hlong index, Hlong number) const;
	// Makes this the tuple of the objects the keys name; an unknown or
	// released key throws H_ERR_KEY.
	void IntegerToObj(const HTuple& keys);

	HSerializedItem SerializeObject() const;
	void DeserializeObject(const HSerializedItem& item);
	// Object file in this library's format; ".hobj" is added to a name
	// without extension.
	void ReadObject(const char* file);
	void WriteObject(const char* file) const;

	// Library-internal access.
	const std::vector<detail::ItemPtr>& Items() const { return items_; }
	explicit HObject(std::vector<detail::ItemPtr> items)
		: items_(std::move(items)), init_(true) {}

protected:
	// Throws H_ERR_TYPE unless every object is of class cls.
	void require_class(const char* cls, const char* proc) const;

	std::vector<detail::ItemPtr> items_;
	bool init_ = false;
};

// One-dimensional vector of object tuples (dimension 1), whose entries are
// leaves (dimension 0) holding one HObject each.
class HObjectVector {
public:
	explicit HObjectVector(Hlong dimension = 1);
	HObjectVector(const HObject& leaf);

	Hlong Dimension() const { return dim_; }
	Hlong Length() const { return static_cast<Hlong>(entries_.size()); }
	// Entry i; writing past the end grows the vector with empty leaves.
	HObjectVector& operator[](Hlong i);
	// Entry i; out of range throws H_ERR_INDEX.
	const HObjectVector& operator[](Hlong i) const;
	// The object of a leaf (H_ERR_TYPE on a vector of dimension 1).
	HObject& O();
	const HObject& O() const;
	HObjectVector& Clear();

private:
	Hlong dim_;
	HObject obj_;
	std::vector<HObjectVector> entries_;
};

} // namespace HalconCpp

#endif
