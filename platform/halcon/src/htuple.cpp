/*
 * Implements a tuple of mixed integer, real, string and handle values, and the element proxy
 * through which single values are read and written. The proxy holds a tuple pointer and an index,
 * so reads go through value(), which checks the range, and writes go through store() to SetAt(),
 * which can grow the tuple. Whole-array readers copy into a per-kind cache that SetAt() and
 * Append() drop after changing the values. The string, regular expression and serialisation
 * operators build on these accessors and report misuse through raise().
 */
#include "halconcpp/HTuple.h"

#include <cstdio>
#include <regex>

#include "codec.h"
#include "error.h"

namespace HalconCpp {

using detail::raise;
using detail::TupleValue;

namespace {

// Writing past the end grows a tuple up to this length.
constexpr Hlong kMaxTupleLength = Hlong(1) << 26;

int type_of(const TupleValue& v)
{
	// The case numbers follow the order of the alternatives in TupleValue, so reordering that
	// variant means changing this switch too.
	switch (v.index()) {
	case 0:
		return eElemLong;
	case 1:
		return eElemDouble;
	case 2:
		return eElemString;
	default:
		return eElemHandle;
	}
}

const char* type_name(int t)
{
	switch (t) {
	case eElemLong:
		return "integer";
	case eElemDouble:
		return "real";
	case eElemString:
		return "string";
	default:
		return "handle";
	}
}

[[noreturn]] void wrong_type(const char* proc, int want, const TupleValue& v)
{
	raise(proc, std::string("tuple element is ") + type_name(type_of(v)) + ", expected " +
			    type_name(want), H_ERR_TYPE);
}

std::string real_text(double d)
{
	char buf[40];
	// 17 significant digits let a double be read back exactly, at the price of texts such as
	// 0.10000000000000001 for 0.1.
	std::snprintf(buf, sizeof buf, "%.17g", d);
	std::string s = buf;
	// Keeps reals distinguishable from integers in the text: 3.0 prints as "3" and becomes "3.0".
	// An exponent already marks a real, and the 'n' in the set leaves "inf" and "nan" without a
	// suffix.
	if (s.find_first_of(".eEn") == std::string::npos)
		s += ".0";
	return s;
}

} // namespace

// --- HTupleElement -------------------------------------------------------

HTupleElement::HTupleElement(const HTuple& t)
{
	if (t.Length() < 1)
		raise("HTupleElement", "empty tuple has no element", H_ERR_INDEX);
	make_own(t.Values()[0]);
}

// Gives the element a private one-value tuple to point at, so that value() and store() work the
// same way whether or not the element belongs to a larger tuple.
void HTupleElement::make_own(TupleValue v)
{
	own_ = std::make_shared<HTuple>();
	own_->Push(std::move(v));
	tuple_ = own_.get();
	index_ = 0;
	writable_ = true;
}

void HTupleElement::store(TupleValue v)
{
	if (!writable_)
		raise("HTupleElement", "element of a constant tuple", H_ERR_VALUE);
	// The index may lie past the end here: SetAt() then grows the tuple, whereas reading through
	// value() at the same index raises H_ERR_INDEX.
	tuple_->SetAt(index_, std::move(v));
}

HTupleElement& HTupleElement::operator=(const HTupleElement& o)
{
	// Assignment writes the value into the tuple and leaves this element's target unchanged.
	// store() takes its argument by value, so the source is copied before SetAt() can reallocate,
	// as in t[10] = t[0].
	if (this != &o)
		store(o.value("HTupleElement"));
	return *this;
}

const TupleValue& HTupleElement::value(const char* proc) const
{
	// Checked at each read, because the tuple may have changed length since the element was made.
	if (index_ < 0 || index_ >= tuple_->Length())
		raise(proc, "tuple index " + std::to_string(index_) + " out of range (length " +
				    std::to_string(tuple_->Length()) + ")", H_ERR_INDEX);
	return tuple_->Values()[size_t(index_)];
}

int HTupleElement::Type() const
{
	return type_of(value("HTupleElement::Type"));
}

// The element's value when it is of kind T; H_ERR_TYPE otherwise.
template <class T>
const T& HTupleElement::as(const char* proc, int kind) const
{
	const TupleValue& v = value(proc);
	if (auto p = std::get_if<T>(&v))
		return *p;
	wrong_type(proc, kind, v);
}

Hlong HTupleElement::L() const
{
	return as<Hlong>("HTupleElement::L", eElemLong);
}

double HTupleElement::D() const
{
	// Integers are tried first and widened; for a string or handle the call to as() raises the
	// type error with "real" as the expected kind.
	const TupleValue& v = value("HTupleElement::D");
	if (auto p = std::get_if<Hlong>(&v))
		return double(*p); // integers read as reals
	return as<double>("HTupleElement::D", eElemDouble);
}

HString HTupleElement::S() const
{
	return as<HString>("HTupleElement::S", eElemString);
}

HHandle HTupleElement::H() const
{
	return as<HHandle>("HTupleElement::H", eElemHandle);
}

HTuple HTupleElement::ToTuple() const
{
	HTuple t;
	t.Push(value("HTupleElement::ToTuple"));
	return t;
}

// --- HTuple --------------------------------------------------------------

struct HTuple::Cache {
	std::vector<Hlong> l;
	std::vector<double> d;
	std::vector<HString> s;
};

HTuple::HTuple(const HTupleElement& e)
{
	v_.push_back(e.value("HTuple"));
}

HTuple::HTuple(const Hlong* values, Hlong n)
{
	for (Hlong i = 0; i < n; i++)
		v_.emplace_back(values[i]);
}

HTuple::HTuple(const double* values, Hlong n)
{
	for (Hlong i = 0; i < n; i++)
		v_.emplace_back(values[i]);
}

HTuple::HTuple(Hlong n, const HTuple& v)
{
	// Repeats the whole of v, not just its first value: n = 3 with [1, 2] gives [1, 2, 1, 2, 1,
	// 2]. Zero or a negative n leaves the tuple empty.
	for (Hlong i = 0; i < n; i++)
		Append(v);
}

int HTuple::Type() const
{
	// An empty tuple reports integer, so callers that accept empty input for other kinds must test
	// for emptiness themselves, as cached_array() does.
	if (v_.empty())
		return eElemLong;
	int t = type_of(v_[0]);
	for (const TupleValue& v : v_)
		if (type_of(v) != t)
			return eElemMixed;
	return t;
}

const HTupleElement HTuple::operator[](Hlong i) const
{
	if (i < 0 || i >= Length())
		raise("HTuple::operator[]", "tuple index " + std::to_string(i) + " out of range (length " +
						     std::to_string(Length()) + ")", H_ERR_INDEX);
	// The const_cast only serves the element's pointer type; writable = false makes store() refuse
	// to change the constant tuple.
	return HTupleElement(const_cast<HTuple*>(this), i, false);
}

void HTuple::SetAt(Hlong i, TupleValue v)
{
	if (i < 0)
		raise("HTuple", "negative tuple index", H_ERR_INDEX);
	if (i >= Length()) {
		// The limit applies only when growing, and is tested before the resize so that a stray
		// huge index raises an error instead of requesting the memory. Writing index 5 of a
		// two-element tuple fills 2 to 4 with 0.
		if (i >= kMaxTupleLength)
			raise("HTuple", "tuple index " + std::to_string(i) + " too large", H_ERR_INDEX);
		// Elements between the old end and i read as integer 0.
		v_.resize(size_t(i) + 1, TupleValue(Hlong(0)));
	}
	v_[size_t(i)] = std::move(v);
	drop_cache();
}

HTuple& HTuple::Append(const HTuple& t)
{
	std::vector<TupleValue> copy = t.v_; // t may be *this
	v_.insert(v_.end(), copy.begin(), copy.end());
	drop_cache();
	return *this;
}

// Whole-array reads copy a one-kind tuple into the cache (an empty tuple
// counts as any kind) and hand out the copy.
template <class T>
const T* HTuple::cached_array(std::vector<T> Cache::*slot, int kind, const char* proc) const
{
	// Stricter than the element accessors: integers are not widened here, so DArr() on [1, 2]
	// raises although D() on each element works.
	if (!v_.empty() && Type() != kind)
		raise(proc, std::string("tuple is not of kind ") + type_name(kind), H_ERR_TYPE);
	if (!cache_)
		cache_ = std::make_shared<Cache>();
	std::vector<T>& out = (*cache_).*slot;
	// The vector is refilled on each call, which invalidates pointers obtained from an earlier
	// call for the same kind.
	out.clear();
	for (const TupleValue& v : v_)
		out.push_back(std::get<T>(v));
	return out.data();
}

const Hlong* HTuple::LArr() const
{
	return cached_array(&Cache::l, eElemLong, "HTuple::LArr");
}

const double* HTuple::DArr() const
{
	return cached_array(&Cache::d, eElemDouble, "HTuple::DArr");
}

const HString* HTuple::SArr() const
{
	return cached_array(&Cache::s, eElemString, "HTuple::SArr");
}

std::vector<Hlong> HTuple::ToLVector() const
{
	std::vector<Hlong> out;
	// Reading through L() makes the first element of another kind raise H_ERR_TYPE.
	for (Hlong i = 0; i < Length(); i++)
		out.push_back((*this)[i].L());
	return out;
}

std::vector<double> HTuple::ToDVector() const
{
	std::vector<double> out;
	for (Hlong i = 0; i < Length(); i++)
		out.push_back((*this)[i].D());
	return out;
}

HString HTuple::ToString() const
{
	std::string s = "[";
	for (size_t i = 0; i < v_.size(); i++) {
		if (i)
			s += ", ";
		const TupleValue& v = v_[i];
		if (auto l = std::get_if<Hlong>(&v))
			s += std::to_string(*l);
		else if (auto d = std::get_if<double>(&v))
			s += real_text(*d);
		else if (auto t = std::get_if<HString>(&v))
			s += "\"" + t->Str() + "\"";
		else {
			const HHandle& h = std::get<HHandle>(v);
			s += "<" + h.SemType().Str() + ":" + std::to_string(h.Id()) + ">";
		}
	}
	return HString(s + "]");
}

HTuple HTuple::TupleRegexpSelect(const HTuple& expression) const
{
	if (expression.Length() != 1 || expression.Type() != eElemString)
		raise("tuple_regexp_select", "expression must be one string", H_ERR_VALUE);
	std::regex re;
	try {
		re = std::regex(expression[0].S().Str());
	} catch (const std::regex_error& e) {
		// Translates the standard library's exception into the error type the other operators
		// raise.
		raise("tuple_regexp_select", std::string("bad regular expression: ") + e.what(), H_ERR_VALUE);
	}
	HTuple out;
	for (const TupleValue& v : v_)
		if (auto s = std::get_if<HString>(&v))
			if (std::regex_search(s->Str(), re))
				out.Push(v);
	return out;
}

HTuple HTuple::TupleStrLastN(const HTuple& position) const
{
	if (position.Length() != 1 && position.Length() != Length())
		raise("tuple_str_last_n", "position needs one value or one per element", H_ERR_COUNT);
	HTuple out;
	for (Hlong i = 0; i < Length(); i++) {
		const std::string s = (*this)[i].S().Str();
		// A single position serves all elements. It is the zero-based index of the first character
		// kept, not a count: "image_07" with 6 gives "07". Negative positions act as 0, and one at
		// or past the end gives an empty string.
		Hlong pos = position[position.Length() == 1 ? 0 : i].L();
		if (pos < 0)
			pos = 0;
		out.PushS(size_t(pos) < s.size() ? s.substr(size_t(pos)) : std::string());
	}
	return out;
}

HTuple HTuple::TupleSemType() const
{
	HTuple out;
	for (const TupleValue& v : v_) {
		// Handles report their own semantic type, while other values report the name of their
		// kind, such as "integer".
		if (auto h = std::get_if<HHandle>(&v))
			out.PushS(h->SemType().Str());
		else
			out.PushS(type_name(type_of(v)));
	}
	return out;
}

HSerializedItem HTuple::SerializeTuple() const
{
	return detail::make_item(detail::encode_tuple(*this));
}

void HTuple::DeserializeTuple(const HSerializedItem& item)
{
	// Decoding finishes before the assignment, so an item that fails to decode leaves this tuple
	// as it was.
	auto [p, n] = detail::item_bytes(item, "deserialize_tuple");
	*this = detail::decode_tuple(p, n, "deserialize_tuple");
}

} // namespace HalconCpp
