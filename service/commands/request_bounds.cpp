/*
 * Checks each value of a parameter document by its shape and adds to a count the caller holds, so
 * that several documents of one request share one limit.
 */
#include "request_bounds.h"

#include "roi.h"

using nlohmann::json;

namespace {

// Entries of per-object objects.
bool is_iconic(const json& value)
{
	return value.is_array() && !value.empty() && value.front().is_array();
}

// A list counts its items, a region or any other value counts one. Sixteen lists of 65536 items
// reach 1048576 and pass; one more value is refused.
void check_value(const json& value, std::size_t& counted)
{
	if (is_iconic(value)) {
		check_roi_request(value);
		counted++;
	} else if (value.is_array()) {
		if (value.size() > request_bound::list_items)
			throw ValueBoundError("a list value has more than " + std::to_string(request_bound::list_items) +
					      " items");
		counted += value.size();
	} else {
		counted++;
	}
	if (counted > request_bound::values)
		throw ValueBoundError("parameter values: more than " + std::to_string(request_bound::values));
}

} // namespace

void check_parameter_values(const json& document, std::size_t& counted)
{
	if (document.is_object()) {
		for (const json& value : document)
			check_value(value, counted);
		return;
	}
	if (!document.is_array())
		return;
	for (const json& element : document) {
		if (element.is_object())
			for (const json& value : element)
				check_value(value, counted);
	}
}
