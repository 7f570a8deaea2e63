// The two conversion functions of a typed parameter: stored element T to
// presented value U (to_value) and back (to_raw). Three kinds:
// - plain: the ordinary conversions (integers keep their low bits, integer
//   to double exactly, double to integer as integer_from_double);
// - linear transform: the transform's formulas, in double;
// - lookup table: the text of a stored integer (empty when the table lacks
//   it) and the key of a text (0 when no entry has it; of several keys with
//   one text, the largest).
// The functions own what they hold; copies of a parameter copy them.
#ifndef VISION_VALUE_CONVERSION_H
#define VISION_VALUE_CONVERSION_H

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "integer_conversion.h"
#include "linear_transform.h"
#include "lookup_table.h"

template <class T, class U>
struct Conversions {
	std::function<U(const T&)> to_value;
	std::function<T(const U&)> to_raw;
};

template <class To, class From>
To convert_plain(const From& v)
{
	if constexpr (std::is_same<To, From>::value)
		return v;
	else if constexpr (std::is_floating_point<To>::value)
		return static_cast<To>(v);
	else if constexpr (std::is_floating_point<From>::value)
		return integer_from_double<To>(v);
	else
		return static_cast<To>(v);
}

template <class T, class U>
Conversions<T, U> plain_conversions()
{
	return {[](const T& raw) { return convert_plain<U>(raw); },
		[](const U& value) { return convert_plain<T>(value); }};
}

template <class T, class U>
Conversions<T, U> transform_conversions(const LinearTransform& t)
{
	return {[t](const T& raw) { return convert_plain<U>(t.to_host(static_cast<double>(raw))); },
		[t](const U& value) { return integer_from_double<T>(t.to_raw(static_cast<double>(value))); }};
}

template <class T>
Conversions<T, std::string> lookup_conversions(LookupTable<T> table)
{
	LookupTable<std::string, T> reverse;
	for (const auto& entry : table)
		reverse[entry.second] = entry.first;
	return {[table = std::move(table)](const T& raw) {
			auto it = table.find(raw);
			return it == table.end() ? std::string() : it->second;
		},
		[reverse = std::move(reverse)](const std::string& text) {
			auto it = reverse.find(text);
			return it == reverse.end() ? T(0) : it->second;
		}};
}

#endif
