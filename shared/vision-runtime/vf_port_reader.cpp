/*
 * Turns XML variable nodes into port objects and appends them to a list. read_vf_ports takes each
 * node through offset, role, count, port creation and size check, and evaluates the expressions
 * with a calculator whose symbols must be set beforehand. It keeps a running byte total that feeds
 * the offset of the next variable. read_named_ios needs no calculator and records just names and
 * roles.
 */
#include "vf_port_reader.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "byte_range.h"
#include "plk_types.h"
#include "transform_reader.h"
#include "transformed_io_port.h"

namespace {

uint64_t bytes_of_ports(const HasIO::NameList& list)
{
	// The sum has 64 bits so that adding many 32-bit sizes does not wrap; entries that are not an
	// IOPort add nothing.
	uint64_t sum = 0;
	for (const auto& entry : list)
		if (const auto* port = dynamic_cast<const IOPort*>(entry.get()))
			sum += port->byte_size();
	return sum;
}

std::shared_ptr<IOPort> make_vf_port(const pugi::xml_node& node, const std::string& name, IORole role,
				     uint32_t offset, uint32_t count, Calculator& calculator)
{
	const std::string plk = node.attribute("PLK").as_string("");
	const std::string native = node.attribute("Native").as_string("");
	std::shared_ptr<IOPort> port;
	// The visitors pass a tag carrying a type, which turns the two runtime strings into the
	// template arguments T (stored) and U (presented). Their boolean result tells whether the
	// string was known.
	const bool integer = visit_plk_integer(plk, [&](auto stored) {
		using T = typename decltype(stored)::type;
		const bool known = visit_native(native, [&](auto presented) {
			using U = typename decltype(presented)::type;
			port = std::make_shared<MemoryMappedTransformedIOPort<T, U>>(
				name, role, 0, offset, count, read_transform_and_lookup<T, U>(node));
		});
		// Native is tested only inside the integer branch, so an octet type is not refused for its
		// Native text.
		if (!known)
			throw std::runtime_error("Unexpected native type " + native + "!");
	});
	if (integer)
		return port;
	if (!is_octet_type(plk))
		throw std::runtime_error("unknown PLK type " + plk + "!");
	const std::string length = octet_length_expression(plk);
	const uint32_t n = checked_octet_length(name, calculator.calculate(length));
	TypedAccess<char*, char*> access;
	access.transform_ = first_linear_transform(node.select_nodes("LinearTransform"));
	// The subtraction is unsigned, so n must be at least 1: 33 passes 32, while 0 would wrap to
	// 4294967295.
	return std::make_shared<MemoryMappedTransformedIOPort<char*, char*>>(access, name, role, 0, offset, count,
									      n - 1);
}

void check_size(const pugi::xml_node& node, const IOPort& port, Calculator& calculator)
{
	const pugi::xml_attribute size = node.attribute("Size");
	// Size is optional; without it the port's own size stands.
	if (!size)
		return;
	const uint32_t expected = static_cast<uint32_t>(calculator.calculate(size.as_string("")));
	const uint32_t actual = port.byte_size();
	if (expected == actual)
		return;
	std::cerr << "Var " << port.name() << " size mismatch - expected " << expected << " bytes, but found "
		  << actual << std::endl;
	// Two 32-bit numbers need at most 20 digits and the text between them 6 characters, so 64
	// bytes are enough.
	char text[64];
	std::snprintf(text, sizeof text, "%u, got %u", expected, actual);
	throw std::runtime_error("I/O Var " + port.name() + " size mismatch: expected " + text);
}

} // namespace

void read_vf_ports(HasIO::NameList& list, const pugi::xpath_node_set& variables, Calculator& calculator,
		   const std::string& default_role)
{
	// Starting from the ports already in the list lets a further call continue the total.
	uint64_t running = bytes_of_ports(list);
	for (const pugi::xpath_node& n : variables) {
		const pugi::xml_node node = n.node();
		const std::string name = node.attribute("Name").as_string("");
		// running counts the bytes of the ports before this one: after ports of 4 and 8 bytes it
		// is 12.
		const uint32_t offset = read_offset(node, name, running);
		const IORole role = iorole_from_string(node.attribute("Role").as_string(default_role.c_str()));
		// A variable without NumberElements is calculated from "1" and has one element.
		const uint32_t count =
			checked_count(name, calculator.calculate(node.attribute("NumberElements").as_string("1")));
		const std::shared_ptr<IOPort> port = make_vf_port(node, name, role, offset, count, calculator);
		// The port is already in the list when check_size throws, so a caller that catches the
		// error holds a partly filled list.
		list.push_back(port);
		check_size(node, *port, calculator);
		running += port->byte_size();
	}
}

void read_named_ios(HasIO::NameList& list, const pugi::xpath_node_set& nodes, const std::string& default_role)
{
	for (const pugi::xpath_node& n : nodes) {
		const pugi::xml_node node = n.node();
		// default_role applies when the node has no Role attribute.
		const IORole role = iorole_from_string(node.attribute("Role").as_string(default_role.c_str()));
		list.push_back(std::make_shared<NamedIO>(node.attribute("Name").as_string(""), role, 0));
	}
}
