// The LinearTransform and Lookup children of a variable description, read
// into the transforms and tables of ports and parameters.
//
// A LinearTransform takes its four attributes with pugixml's as_double (an
// absent one its default, an empty or non-numeric one 0.0); only the first
// LinearTransform child counts. Lookup elements {Key, Value} make a table
// only for texts (U = std::string); the two readers differ: ports read keys
// as unsigned numbers and keep the first entry of a key, parameters read
// them as signed numbers and keep the last. Keys keep the low bits of T.
#ifndef VISION_TRANSFORM_READER_H
#define VISION_TRANSFORM_READER_H

#include <string>
#include <type_traits>

#include <pugixml.hpp>

#include "linear_transform.h"
#include "lookup_table.h"
#include "typed_access.h"

LinearTransform read_linear_transform(const pugi::xml_node& element);

// The first LinearTransform of the set, if any.
boost::optional<LinearTransform> first_linear_transform(const pugi::xpath_node_set& transforms);

// A port's table: keys by as_uint, the first entry of a key wins.
template <class T>
LookupTable<T> read_port_lookup(const pugi::xpath_node_set& lookups)
{
	LookupTable<T> table;
	for (const pugi::xpath_node& n : lookups) {
		const pugi::xml_node e = n.node();
		table.emplace(static_cast<T>(e.attribute("Key").as_uint(0)),
			      e.attribute("Value").as_string(""));
	}
	return table;
}

// A parameter's table: keys by as_int, the last entry of a key wins.
template <class T>
LookupTable<T> read_parameter_lookup(const pugi::xpath_node_set& lookups)
{
	LookupTable<T> table;
	for (const pugi::xpath_node& n : lookups) {
		const pugi::xml_node e = n.node();
		table[static_cast<T>(e.attribute("Key").as_int(0))] = e.attribute("Value").as_string("");
	}
	return table;
}

// What a transformed port of (T,U) takes from its variable's element: the
// transform for every pair, the table for U = std::string only.
template <class T, class U>
TypedAccess<T, U> read_transform_and_lookup(const pugi::xml_node& variable)
{
	TypedAccess<T, U> access;
	access.transform_ = first_linear_transform(variable.select_nodes("LinearTransform"));
	if constexpr (std::is_same<U, std::string>::value) {
		const pugi::xpath_node_set lookups = variable.select_nodes("Lookup");
		if (!lookups.empty())
			access.lookup_ = read_port_lookup<T>(lookups);
	}
	return access;
}

#endif
