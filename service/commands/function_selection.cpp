// Which vision function a command works on: "function" of its "param",
// by number or by instance name.
#include <cmath>

#include "vf_errors.h"
#include "vision_function.h"
#include "client_text.h"
#include "vision_program.h"

using nlohmann::json;

namespace {

// A function number: an integral value from 0 to 255 (a floating one
// included), else none.
bool function_number(const json& value, uint8_t& number)
{
	if (value.is_number_unsigned()) {
		uint64_t v = value.get<uint64_t>();
		// Checked before narrowing: 256 cast to uint8_t would become 0 and select another
		// function.
		if (v > 255)
			return false;
		number = static_cast<uint8_t>(v);
		return true;
	}
	// Only signed values get here, as the library's is_number_integer() is also true for unsigned
	// ones.
	if (value.is_number_integer()) {
		int64_t v = value.get<int64_t>();
		if (v < 0 || v > 255)
			return false;
		number = static_cast<uint8_t>(v);
		return true;
	}
	double v = value.get<double>();
	// Written as a negated range so that NaN is refused too; 3.0 passes, 2.5 differs from its
	// floor and does not.
	if (!(v >= 0 && v <= 255) || std::floor(v) != v)
		return false;
	number = static_cast<uint8_t>(v);
	return true;
}

} // namespace

// A param that is no object, or has a missing or null function, gives an empty Selection instead
// of an exception, so callers must handle that case.
VisionProgram::Selection VisionProgram::select_functions(const json& param)
{
	if (param.is_object()) {
		auto function = param.find("function");
		if (function != param.end() && !function->is_null())
			return find_function(*function);
	}
	return {};
}

// A number or name that matches nothing throws VFMissing, while a value of another type, such as a
// boolean, gives the empty Selection.
VisionProgram::Selection VisionProgram::find_function(const json& value)
{
	if (value.is_number()) {
		uint8_t number = 0;
		if (!function_number(value, number))
			throw VFMissing("No function with order:" + quote_client_text(value.dump()));
		auto it = functions.find(number);
		if (it == functions.end())
			throw VFMissing("No function with order:" + std::to_string(number));
		return {true, number, it->second.get()};
	}
	if (value.is_string()) {
		const std::string name = value.get<std::string>();
		auto it = functions_by_name.find(name);
		if (it == functions_by_name.end())
			throw VFMissing("No function with name:" + quote_client_text(name));
		return {true, it->second->number(), it->second};
	}
	return {};
}
