// HTuple: control tuple of integers, reals, strings and handles;
// HTupleElement: one element, read or written through its tuple.
#ifndef HALCONCPP_HTUPLE_H
#define HALCONCPP_HTUPLE_H

#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "halconcpp/HException.h"
#include "halconcpp/HHandle.h"
#include "halconcpp/HString.h"

namespace HalconCpp {

// Element and tuple type codes.
enum HTupleType : int {
	eElemLong = 1,
	eElemDouble = 2,
	eElemString = 4,
	eElemMixed = 8,
	eElemHandle = 16,
};

class HTuple;
class HSerializedItem;

namespace detail {
using TupleValue = std::variant<Hlong, double, HString, HHandle>;
template <class T>
using if_integer = std::enable_if_t<std::is_integral<T>::value, int>;
template <class T>
using if_real = std::enable_if_t<std::is_floating_point<T>::value, int>;
} // namespace detail

class HTupleElement {
public:
	// A standalone element (position 0 of a tuple of its own).
	template <class T, detail::if_integer<T> = 0>
	HTupleElement(T v) { make_own(detail::TupleValue(static_cast<Hlong>(v))); }
	template <class T, detail::if_real<T> = 0>
	HTupleElement(T v) { make_own(detail::TupleValue(static_cast<double>(v))); }
	HTupleElement(const char* s) { make_own(detail::TupleValue(HString(s))); }
	HTupleElement(const HString& s) { make_own(detail::TupleValue(s)); }
	HTupleElement(const HHandle& h) { make_own(detail::TupleValue(h)); }
	// Element 0 of t; an empty tuple throws.
	HTupleElement(const HTuple& t);
	HTupleElement(const HTupleElement&) = default;

	// Assignment writes the value into the tuple position this element
	// names; a position past the end grows the tuple.
	HTupleElement& operator=(const HTupleElement& o);
	template <class T, detail::if_integer<T> = 0>
	HTupleElement& operator=(T v) { store(detail::TupleValue(static_cast<Hlong>(v))); return *this; }
	template <class T, detail::if_real<T> = 0>
	HTupleElement& operator=(T v) { store(detail::TupleValue(static_cast<double>(v))); return *this; }
	HTupleElement& operator=(const char* s) { store(detail::TupleValue(HString(s))); return *this; }
	HTupleElement& operator=(const HString& s) { store(detail::TupleValue(s)); return *this; }
	HTupleElement& operator=(const HHandle& h) { store(detail::TupleValue(h)); return *this; }

	// Readers. An absent position throws H_ERR_INDEX; a value of the wrong
	// kind throws H_ERR_TYPE (D also accepts integers).
	int Type() const;
	Hlong L() const;
	int I() const { return static_cast<int>(L()); }
	double D() const;
	HString S() const;
	HHandle H() const;
	// Position of the element in its tuple; never null.
	const Hlong* Index() const { return &index_; }
	HTuple ToTuple() const;

private:
	friend class HTuple;
	HTupleElement(HTuple* t, Hlong index, bool writable)
		: tuple_(t), index_(index), writable_(writable) {}
	void make_own(detail::TupleValue v);
	void store(detail::TupleValue v);
	const detail::TupleValue& value(const char* proc) const;
	template <class T>
	const T& as(const char* proc, int kind) const;

	HTuple* tuple_ = nullptr;
	Hlong index_ = 0;
	bool writable_ = true;
	std::shared_ptr<HTuple> own_;
};

class HTuple {
public:
	HTuple() = default;
	template <class T, detail::if_integer<T> = 0>
	HTuple(T v) : v_{detail::TupleValue(static_cast<Hlong>(v))} {}
	template <class T, detail::if_real<T> = 0>
	HTuple(T v) : v_{detail::TupleValue(static_cast<double>(v))} {}
	HTuple(const char* s) : v_{detail::TupleValue(HString(s))} {}
	HTuple(const HString& s) : v_{detail::TupleValue(s)} {}
	HTuple(const std::string& s) : v_{detail::TupleValue(HString(s))} {}
	HTuple(const HHandle& h) : v_{detail::TupleValue(h)} {}
	HTuple(const HTupleElement& e);
	HTuple(const Hlong* values, Hlong n);
	HTuple(const double* values, Hlong n);
	// n copies of v.
	HTuple(Hlong n, const HTuple& v);

	HTuple(const HTuple& o) : v_(o.v_) {}
	HTuple(HTuple&& o) noexcept : v_(std::move(o.v_)) {}
	HTuple& operator=(const HTuple& o) { if (this != &o) { v_ = o.v_; drop_cache(); } return *this; }
	HTuple& operator=(HTuple&& o) noexcept { v_ = std::move(o.v_); drop_cache(); return *this; }

	Hlong Length() const { return static_cast<Hlong>(v_.size()); }
	HTuple TupleLength() const { return HTuple(Length()); }
	// 1 integer, 2 real, 4 string, 16 handle when all elements agree, 8
	// mixed otherwise; an empty tuple reports 1.
	int Type() const;
	void Clear() { v_.clear(); drop_cache(); }

	HTupleElement operator[](Hlong i) { return HTupleElement(this, i, true); }
	const HTupleElement operator[](Hlong i) const;
	HTupleElement operator[](int i) { return (*this)[static_cast<Hlong>(i)]; }
	const HTupleElement operator[](int i) const { return (*this)[static_cast<Hlong>(i)]; }

	// Appends every element of t.
	HTuple& Append(const HTuple& t);
	HTuple TupleConcat(const HTuple& t) const { HTuple r(*this); r.Append(t); return r; }

	// Whole-array reads of a tuple of one kind (H_ERR_TYPE otherwise); the
	// pointers stay valid until the tuple changes.
	const Hlong* LArr() const;
	const double* DArr() const;
	const HString* SArr() const;
	std::vector<Hlong> ToLVector() const;
	std::vector<double> ToDVector() const;

	// Text form: elements separated by ", " within square brackets; reals
	// with up to 17 significant digits, strings in double quotes, handles as
	// <type:id>.
	HString ToString() const;

	// Strings matching the ECMAScript regular expression (searched, not
	// anchored); non-string elements are skipped.
	HTuple TupleRegexpSelect(const HTuple& expression) const;
	// Per string element: the characters from position on (0-based).
	HTuple TupleStrLastN(const HTuple& position) const;
	// Per element: "integer", "real", "string" or the handle's type.
	HTuple TupleSemType() const;

	HSerializedItem SerializeTuple() const;
	void DeserializeTuple(const HSerializedItem& item);

	// Same length, kinds and values.
	bool operator==(const HTuple& o) const { return v_ == o.v_; }
	bool operator!=(const HTuple& o) const { return !(v_ == o.v_); }

	// Library-internal access.
	const std::vector<detail::TupleValue>& Values() const { return v_; }
	void SetAt(Hlong i, detail::TupleValue v);
	void Push(detail::TupleValue v) { v_.push_back(std::move(v)); drop_cache(); }
	void PushL(Hlong v) { v_.emplace_back(std::in_place_index<0>, v); drop_cache(); }
	void PushD(double v) { v_.emplace_back(std::in_place_index<1>, v); drop_cache(); }
	void PushS(const std::string& v) { v_.emplace_back(std::in_place_index<2>, v); drop_cache(); }

private:
	void drop_cache() { cache_.reset(); }
	struct Cache;
	template <class T>
	const T* cached_array(std::vector<T> Cache::*slot, int kind, const char* proc) const;

	std::vector<detail::TupleValue> v_;
	mutable std::shared_ptr<Cache> cache_;
};

} // namespace HalconCpp

#endif
