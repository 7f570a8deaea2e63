// The JSON forms of stored elements in parameter documents, and the shape
// of those documents: a parameter stands in a document as the one-member
// object {name: value}, a bank as an array of such objects.
//
// Elements are written as stored (never presented): unsigned integers as
// JSON unsigned numbers, signed ones as JSON integers, doubles as JSON reals.
// Integers read from JSON keep their low bits, reals convert as the camera
// converts them (truncation toward zero, saturation to 32 bits, NaN 0) and
// booleans read as 0 or 1; a double refuses booleans. Other values raise the
// JSON library's type error 302.
#ifndef VISION_VALUE_JSON_H
#define VISION_VALUE_JSON_H

#include <cstdint>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "HalconCpp.h"
#include "json_numbers.h"
#include "roi.h"
#include "vf_models.h"

template <class T, std::enable_if_t<std::is_arithmetic<T>::value, int> = 0>
nlohmann::json element_json(const T& v)
{
	return nlohmann::json(v);
}

// HALCON values: a string as its text, a tuple and a dictionary in their
// JSON forms, an image as "<HImage>", a region of interest as its regions,
// a model list as null.
nlohmann::json element_json(const HalconCpp::HString& v);
nlohmann::json element_json(const HalconCpp::HTuple& v);
nlohmann::json element_json(const HalconCpp::HDict& v);
nlohmann::json element_json(const HalconCpp::HImage& v);
nlohmann::json element_json(const ROI& v);
nlohmann::json element_json(const VFModels& v);

// A JSON number as a double; booleans are refused.
double json_real(const nlohmann::json& j);

template <class T, std::enable_if_t<std::is_integral<T>::value, int> = 0>
void element_from_json(const nlohmann::json& j, T& v)
{
	v = json_integer<T>(j);
}

inline void element_from_json(const nlohmann::json& j, double& v)
{
	v = json_real(j);
}

// A string from a JSON string, a tuple from its JSON form, a region of
// interest from an iconic list (flag clear, no name). Dictionaries, images
// and model lists are not read from JSON: they become empty values.
void element_from_json(const nlohmann::json& j, HalconCpp::HString& v);
void element_from_json(const nlohmann::json& j, HalconCpp::HTuple& v);
void element_from_json(const nlohmann::json& j, HalconCpp::HDict& v);
void element_from_json(const nlohmann::json& j, HalconCpp::HImage& v);
void element_from_json(const nlohmann::json& j, ROI& v);
void element_from_json(const nlohmann::json& j, VFModels& v);

// std::runtime_error "invalid js: " and the compact text of in, unless in
// is an object of exactly one member.
void check_one_member(const nlohmann::json& in);

// The member of in to read count values from: std::runtime_error "invalid
// js: " with the compact text of in unless in is an object of exactly one
// member; null (nothing to read) when the member is absent or its JSON size
// (null 0, array or object: its elements, any other value 1) is not count,
// or count is 0.
const nlohmann::json* member_to_read(const nlohmann::json& in, const std::string& name, size_t count);

// Appends {name: value} to out; a null out becomes an array, any other
// kind of out raises the JSON library's type error 308 and stays as it was.
void append_member(nlohmann::json& out, const std::string& name, nlohmann::json value);

#endif
