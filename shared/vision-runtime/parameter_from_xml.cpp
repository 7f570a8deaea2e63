/*
 * Turns one XML element into a typed Parameter by choosing two C++ types at run time.
 * visit_plk_integer picks the stored type T and, nested inside it, visit_native picks the
 * presented type U, so one helper is instantiated for the pair. Any other stored type must be an
 * octet type, and that path does not look at Native. The helpers check the byte range before they
 * construct anything, and the role is applied last.
 */
#include "parameter_from_xml.h"

#include <stdexcept>
#include <string>

#include "byte_range.h"
#include "parameter.h"
#include "plk_types.h"
#include "transform_reader.h"

namespace {

// What one element declares of its place. An Offset of 0, given or not,
// means "at the cursor": stored constants and parameter files are packed
// that way, so the offset is never kept (only parameters viewing ports
// keep theirs).
struct Layout {
	std::string name;
	unsigned offset;
	unsigned count;
};

// Numeric U: transform conversions with a LinearTransform child, plain ones
// without.
template <class T, class U>
std::shared_ptr<Parametric> make_transform_parameter(const Layout& at, const pugi::xml_node& transform)
{
	checked_range(at.name, at.offset, at.count, sizeof(T));
	if (transform)
		return std::make_shared<Parameter<T, U>>(at.name, read_linear_transform(transform), at.count,
							 at.offset, IORole::None);
	return std::make_shared<Parameter<T, U>>(at.name, at.count, at.offset, IORole::None);
}

template <class T>
std::shared_ptr<Parametric> string_parametric(const Layout& at, const pugi::xpath_node_set& lookups)
{
	// Without a lookup table there is nothing to translate between the stored integer and its
	// text, so an empty set is refused.
	if (lookups.empty())
		throw std::runtime_error("impossible string_parametric() construction");
	checked_range(at.name, at.offset, at.count, sizeof(T));
	return std::make_shared<Parameter<T, std::string>>(at.name, read_parameter_lookup<T>(lookups), at.count,
							   at.offset, IORole::None);
}

std::shared_ptr<Parametric> octet_parameter(const Layout& at, const std::string& plk)
{
	// A length below 1 is refused here, so n - 1 cannot wrap. A length of 16 is range-checked as
	// 16 bytes per element and handed to the parameter as 15.
	const uint32_t n = checked_octet_length(at.name, octet_length_number(plk));
	checked_range(at.name, at.offset, at.count, n);
	return std::make_shared<Parameter<char*, char*>>(at.name, at.offset, at.count, n - 1);
}

} // namespace

std::shared_ptr<Parametric> make_parameter_from_xml(const pugi::xml_node& element)
{
	const std::string name = element.attribute("Name").as_string("");
	const std::string plk = element.attribute("PLK").as_string("");
	const std::string native = element.attribute("Native").as_string("");
	const IORole role = iorole_from_string(element.attribute("Role").as_string(""));

	const Layout at{name, read_offset(element, name, 0), read_count(element, name)};
	const pugi::xml_node transform = element.child("LinearTransform");
	const pugi::xpath_node_set lookups = element.select_nodes("Lookup");

	std::shared_ptr<Parametric> p;
	const bool integer = visit_plk_integer(plk, [&](auto stored) {
		using T = typename decltype(stored)::type;
		const bool known = visit_native(native, [&](auto presented) {
			using U = typename decltype(presented)::type;
			// The choice is made at compile time, so the transform helper is not instantiated for
			// std::string.
			if constexpr (std::is_same<U, std::string>::value)
				p = string_parametric<T>(at, lookups);
			else
				p = make_transform_parameter<T, U>(at, transform);
		});
		if (!known)
			throw std::runtime_error("Unexpected native type " + native + "!");
	});
	if (!integer) {
		if (!is_octet_type(plk))
			throw std::runtime_error("Unexpected PLK type " + plk + "!");
		p = octet_parameter(at, plk);
	}
	// The helpers construct with no role or pass none, and p is set by now because every unknown
	// type has thrown.
	if (role != IORole::None)
		p->set_role(role);
	return p;
}

