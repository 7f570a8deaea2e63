/*
 * Translates between HALCON's tuples, dictionaries and iconic lists and JSON. On the way out,
 * dictionaries, handles and tuples call each other recursively, and a depth counter passed along
 * bounds that recursion. On the way in, values without a tuple counterpart are logged and skipped,
 * whereas a malformed iconic list raises an exception.
 */
#include "halcon_json.h"

#include <iostream>
#include <stdexcept>
#include <string>

#include "bad_json.h"
#include "client_text.h"
#include "json_numbers.h"

using HalconCpp::HDict;
using HalconCpp::HHandle;
using HalconCpp::Hlong;
using HalconCpp::HObject;
using HalconCpp::HString;
using HalconCpp::HTuple;
using HalconCpp::HTupleElement;
using json = nlohmann::json;

namespace {

// Dictionaries may hold dictionaries, also themselves; deeper nesting than
// this is refused instead of running out of stack.
constexpr int max_nesting = 64;

void tuple_to_json(json& out, const HTuple& t, int depth);

// The depth grows by one per dictionary handle, not per tuple, so a dictionary that contains
// itself through plain dict handles is refused on reaching depth 65.
void dict_to_json(json& out, const HDict& d, int depth)
{
	if (depth > max_nesting)
		throw std::runtime_error("dictionaries nested deeper than " + std::to_string(max_nesting) +
					 " levels");
	out = json::object();
	const HTuple keys = d.GetDictParam("keys", HTuple());
	if (keys.Length() == 0)
		return;
	// Asked with the whole key tuple, this returns one type per key, so types[i] belongs to
	// keys[i].
	const HTuple types = d.GetDictParam("key_data_type", keys);
	for (Hlong i = 0; i < keys.Length(); i++) {
		const HTuple key = keys[i];
		// JSON member names are strings, so an integer key 7 is written as "7".
		const std::string name = keys[i].Type() == HalconCpp::eElemString
						 ? std::string(keys[i].S().Text())
						 : std::to_string(keys[i].L());
		const std::string type = types[i].S().Text();
		json& member = out[name];
		if (type == "object") {
			// An empty object (a procedure's empty result) has no class:
			// it is written as one entry without objects.
			const HObject object = d.GetDictObject(key);
			Iconic iconic(object);
			if (object.CountObj() > 0) {
				iconic.clear();
				iconic.insert_object(object);
			}
			member = iconic.to_json();
		} else if (type == "tuple") {
			tuple_to_json(member, d.GetDictTuple(key), depth);
		} else {
			member = "<surprising type '" + type + "'>";
		}
	}
}

json handle_to_json(const HHandle& h, int depth)
{
	const std::string type = h.TupleSemType()[0].S().Text();
	json out;
	if (type == "dict") {
		dict_to_json(out, HDict(h), depth + 1);
	} else if (type == "any") {
		// This type name does not tell whether the handle is a dictionary, so the conversion is
		// simply tried; a failure at any level inside it yields the placeholder text.
		try {
			dict_to_json(out, HDict(h), depth + 1);
		} catch (...) {
			out = "<HHandle(any)";
		}
	} else {
		out = "<HHandle(" + type + ")>";
	}
	return out;
}

void tuple_to_json(json& out, const HTuple& t, int depth)
{
	out = json::array();
	const Hlong n = t.Length();
	switch (t.Type()) {
	case HalconCpp::eElemDouble:
		for (Hlong i = 0; i < n; i++)
			out.push_back(t[i].D());
		break;
	case HalconCpp::eElemString:
		for (Hlong i = 0; i < n; i++)
			out.push_back(t[i].S().Text());
		break;
	case HalconCpp::eElemLong:
		for (Hlong i = 0; i < n; i++)
			out.push_back(t[i].L());
		break;
	// Mixed tuples and tuples of handles have no single plain type, so each entry is decided by
	// its own. An empty tuple adds nothing and stays [].
	default:
		for (Hlong i = 0; i < n; i++) {
			const HTupleElement e = t[i];
			switch (e.Type()) {
			case HalconCpp::eElemLong:
				out.push_back(e.L());
				break;
			case HalconCpp::eElemDouble:
				out.push_back(e.D());
				break;
			case HalconCpp::eElemString:
				out.push_back(e.S().Text());
				break;
			case HalconCpp::eElemHandle:
				out.push_back(handle_to_json(e.H(), depth));
				break;
			default:
				throw std::runtime_error("Unexpected type enumeration value " +
							 std::to_string(e.Type()));
			}
		}
	}
	// A single value is written bare, so a tuple holding just 5 becomes 5 and not [5]; readers
	// must expect both forms.
	if (n == 1) {
		json only = std::move(out[0]);
		out = std::move(only);
	}
}

// The value as it stands in a log line, whatever bytes its strings hold.
std::string compact(const json& j)
{
	// By default dump throws on strings that are not valid UTF-8; replacing the bad bytes keeps a
	// message from failing over the value it reports.
	return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void log_unusable(const json& j)
{
	std::clog << "don't know what to do with json value " << quote_client_text(compact(j))
		  << " while assigning to tuple" << std::endl;
}

} // namespace

void tuple2json(json& out, const HTuple& t)
{
	tuple_to_json(out, t, 0);
}

void dict2json(json& out, const HDict& d)
{
	dict_to_json(out, d, 0);
}

// Integers and reals keep their kind, so 1 becomes an integer entry and 1.0 a real one. Booleans,
// nulls, objects and nested arrays are unusable.
void json2tuple(const json& j, HTuple& t)
{
	if (j.is_array()) {
		Hlong i = 0;
		for (const json& e : j) {
			if (e.is_number_integer())
				t[i] = json_halcon_integer(e);
			else if (e.is_number_float())
				t[i] = e.get<double>();
			else if (e.is_string())
				t[i] = HString(e.get_ref<const std::string&>());
			else
				log_unusable(e);
			// Advances past an unusable entry too, so in [1, true, 3] the 3 still goes to index 2.
			i++;
		}
		return;
	}
	// The counterpart of the bare form tuple_to_json writes for one value: it replaces the whole
	// tuple.
	if (j.is_number_integer())
		t = HTuple(json_halcon_integer(j));
	else if (j.is_number_float())
		t = HTuple(j.get<double>());
	else if (j.is_string())
		t = HTuple(HString(j.get_ref<const std::string&>()));
	else
		log_unusable(j);
}

// A value that is not a string raises the library's type error, leaving s unchanged.
void json2hstring(const json& j, HString& s)
{
	s = HString(j.get<std::string>().c_str());
}

void iconic_from_json(const json& j, Iconic& i)
{
	// Filled apart from i and moved over at the end, so an exception from a bad entry leaves i as
	// it was; null gives an empty list.
	Iconic list;
	if (!j.is_null()) {
		if (!j.is_array())
			throw BadJSON("bad structure in " + compact(j));
		for (const json& entry : j)
			list.from_json(entry);
	}
	i = std::move(list);
}
