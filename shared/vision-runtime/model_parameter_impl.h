// Definitions of ModelParameter<T>, included only by model_parameter.cpp.
#ifndef VISION_MODEL_PARAMETER_IMPL_H
#define VISION_MODEL_PARAMETER_IMPL_H

#include <cstdint>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "model_parameter.h"
#include "parameter_impl.h"

// Keeps a model parameter's values in a vector of its own, not in a bank's block, and lets their
// number vary between a minimum and a maximum. Values arrive through set, set_scalar, a HALCON
// dictionary, a procedure's output or JSON, and check_count judges their number before values_ is
// replaced; only an empty dictionary entry goes round it. The base class is given a fixed count of
// 1, so the real number of values is the size of values_.
template <class T>
ModelParameter<T>::ModelParameter(const std::string& name, unsigned min_count, unsigned max_count)
	: Parameter<T, T>(name, 1, 0, IORole::None), min_count_(min_count), max_count_(max_count)
{
}

template <class T>
void ModelParameter<T>::check_count(size_t n) const
{
	// Both limits are inclusive. The error carries an unsigned, so a larger count is reported as
	// UINT32_MAX; a bare cast would turn 4294967297 into 1.
	if (n < min_count_ || n > max_count_)
		throw Cardinality(min_count_, max_count_, exceeds_32_bits(n) ? UINT32_MAX : unsigned(n));
}

template <class T>
std::vector<T> ModelParameter<T>::values_of(const HalconCpp::HTuple& tuple) const
{
	std::vector<T> values;
	values.reserve(size_t(tuple.Length()));
	for (HalconCpp::Hlong i = 0; i < tuple.Length(); ++i)
		values.push_back(element_value<T>(tuple[i]));
	return values;
}

template <class T>
void* ModelParameter<T>::data() const
{
	return values_.empty() ? nullptr : const_cast<T*>(values_.data());
}

template <class T>
size_t ModelParameter<T>::place(char*, size_t cursor)
{
	// The values take no room in the block: the cursor comes back unchanged for the next
	// parameter.
	return cursor;
}

template <class T>
size_t ModelParameter<T>::get(void* dst, size_t start, size_t count) const
{
	T* out = static_cast<T*>(dst);
	// The start applies to both sides: value start + k goes to out[start + k], so dst needs room
	// for start + count elements. A position past the last value throws std::out_of_range.
	for (size_t k = 0; k < count; ++k)
		out[start + k] = values_.at(start + k);
	return count;
}

template <class T>
Parametric& ModelParameter<T>::set(const void* src, size_t start, size_t count)
{
	if (start != 0)
		throw std::logic_error("ModelParameter::set(): the values of '" + this->name() +
				       "' are set from position 0, not " + std::to_string(start));
	check_count(count);
	const T* in = static_cast<const T*>(src);
	values_.assign(in, in + count);
	return *this;
}

template <class T>
Parametric& ModelParameter<T>::set_scalar(T value, size_t start, size_t count)
{
	// The parameter ends up with exactly start + count values: of five values, start 2 and count 1
	// leave three, the last one new, while count 0 leaves two and writes none. A sum that would
	// wrap becomes SIZE_MAX.
	const size_t n = count > SIZE_MAX - start ? SIZE_MAX : start + count;
	check_count(n);
	values_.resize(n);
	if (start < n)
		values_[start] = value;
	return *this;
}

template <class T>
T ModelParameter<T>::get_scalar() const
{
	return values_.at(0);
}

template <class T>
typename ModelParameter<T>::HalconValue ModelParameter<T>::halcon_value() const
{
	return values_.at(0);
}

template <class T>
typename ModelParameter<T>::Container ModelParameter<T>::to_container() const
{
	HalconCpp::HTuple tuple;
	for (const T& v : values_)
		tuple.Append(control_tuple(v));
	return tuple;
}

template <class T>
size_t ModelParameter<T>::halcon_container(T*, Container, size_t count)
{
	return count;
}

template <class T>
Parametric* ModelParameter<T>::clone() const
{
	return new ModelParameter(*this);
}

template <class T>
void ModelParameter<T>::to_dict(HalconCpp::HDict& dict)
{
	dict.SetDictTuple(this->name().c_str(), to_container());
}

// An empty entry leaves the parameter without values, whatever its minimum:
// a model dictionary may leave a parameter out.
template <class T>
void ModelParameter<T>::from_dict(const HalconCpp::HDict& dict)
{
	const HalconCpp::HTuple tuple = dict.GetDictTuple(this->name().c_str());
	if (tuple.Length() != 0)
		check_count(size_t(tuple.Length()));
	values_ = values_of(tuple);
}

template <class T>
bool ModelParameter<T>::get_param(HDevEngineCpp::HDevProcedureCall& call)
{
	HalconCpp::HTuple tuple;
	call.GetOutputCtrlParamTuple(this->name().c_str(), &tuple);
	// Unlike in from_dict, an empty tuple is refused here when the minimum is above 0.
	check_count(size_t(tuple.Length()));
	values_ = values_of(tuple);
	return true;
}

template <class T>
void ModelParameter<T>::set_param(HDevEngineCpp::HDevProcedureCall& call)
{
	const HalconCpp::HTuple values = to_container();
	if (!this->name().empty())
		call.SetInputCtrlParamTuple(this->name().c_str(), values);
}

template <class T>
void ModelParameter<T>::to_json(nlohmann::json& out) const
{
	nlohmann::json value;
	// One value is written bare, several or none as an array; from_json reads both forms.
	if (values_.size() == 1) {
		value = element_json(values_[0]);
	} else {
		value = nlohmann::json::array();
		for (const T& v : values_)
			value.push_back(element_json(v));
	}
	append_member(out, this->name(), std::move(value));
}

template <class T>
void ModelParameter<T>::from_json(const nlohmann::json& in)
{
	nlohmann::json absent;
	// A missing member or a null document leaves this at a JSON null, which counts as one value
	// and goes to element_from_json.
	const nlohmann::json* member = &absent;
	if (in.is_object()) {
		auto it = in.find(this->name());
		if (it != in.end())
			member = &*it;
	} else if (!in.is_null()) {
		member = &in[this->name()]; // the JSON library's type error 305
	}
	// Converted into a local vector first, so a failing element leaves values_ as it was.
	std::vector<T> values;
	if (member->is_array()) {
		check_count(member->size());
		values.resize(member->size());
		for (size_t i = 0; i < values.size(); ++i)
			element_from_json((*member)[i], values[i]);
	} else {
		check_count(1);
		values.resize(1);
		element_from_json(*member, values[0]);
	}
	values_ = std::move(values);
}

template <class T>
std::string ModelParameter<T>::to_string() const
{
	std::ostringstream os;
	if (values_.size() > 1)
		os << "[";
	for (size_t i = 0; i < values_.size(); ++i) {
		if (i > 0)
			os << ", ";
		write_value(os, values_[i]);
	}
	if (values_.size() > 1)
		os << "]";
	return os.str();
}

template <class T>
std::ostream& ModelParameter<T>::print(std::ostream& os) const
{
	return os << "ModelParameter " << this->name() << " = " << to_string();
}

#endif
