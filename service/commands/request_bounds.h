// Bounds of the parameter values a request hands the vision functions'
// banks ("execute" inputs and parameters, model and settings documents):
// they are stored, listed back to every client, and each list item the
// procedures cannot use is logged.
#ifndef VISION_COMMANDS_REQUEST_BOUNDS_H
#define VISION_COMMANDS_REQUEST_BOUNDS_H

#include <cstddef>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace request_bound {

// Items of one list value.
constexpr std::size_t list_items = 65536;
// Values of one request's parameters together.
constexpr std::size_t values = std::size_t(1) << 20;

} // namespace request_bound

// A request's values past a bound; what() names it.
class ValueBoundError : public std::invalid_argument {
public:
	explicit ValueBoundError(const std::string& text) : std::invalid_argument(text) {}
};

// Counts the values of a parameter document (an array of {name: value}
// objects, or an object of name: value members) into counted: refused
// (ValueBoundError) past a bound; a value in the JSON form of regions is
// refused as the "ROI" command refuses it (BadJSON). Other shapes are left
// to the banks.
void check_parameter_values(const nlohmann::json& document, std::size_t& counted);

#endif
