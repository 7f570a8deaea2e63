// JSON forms of HALCON values: tuples, dictionaries, strings and iconic
// lists, as parameters and teaching replies carry them over the websocket.
//
// A tuple of exactly one element is that element's form, any other tuple an
// array; integers, reals and strings map to JSON numbers and strings, a
// dictionary handle to an object, other handles to "<HHandle(type)>".
#ifndef VISION_HALCON_JSON_H
#define VISION_HALCON_JSON_H

#include <nlohmann/json.hpp>

#include "HalconCpp.h"
#include "iconic.h"

// Replaces out by the JSON form of t; std::runtime_error "Unexpected type
// enumeration value N" for an element of an unknown kind.
void tuple2json(nlohmann::json& out, const HalconCpp::HTuple& t);

// Replaces out by an object with one member per key: "object" keys as the
// JSON form of an Iconic holding that object, "tuple" keys as tuples.
void dict2json(nlohmann::json& out, const HalconCpp::HDict& d);

// Writes j into t: an array element by element (t is not cleared first), a
// single value as a one-element tuple. Values that are no number or string
// are logged on std::clog and skipped. Integers become HALCON integers of
// the camera's width (32 bits).
void json2tuple(const nlohmann::json& j, HalconCpp::HTuple& t);

// s becomes the JSON string's text up to its first NUL; the JSON library's
// type error 302 for any other value (s keeps its value).
void json2hstring(const nlohmann::json& j, HalconCpp::HString& s);

// Replaces the contents of i by the list j describes: null, or an array of
// entries (Iconic::from_json). BadJSON "bad structure in ..." for anything
// else; i is changed only when the whole list was read.
void iconic_from_json(const nlohmann::json& j, Iconic& i);

#endif
