/*
 * Turns the Variable nodes of a program's configuration into memory-mapped ports and appends them
 * to a list. Both readers go through read_vp_port, which chooses the port's value type from the
 * PLK name: an integer type first, then an octet string, else the program is refused. Only
 * variables take over an InitialValue.
 */
#include "vp_port_reader.h"

#include <stdexcept>

#include "byte_range.h"
#include "memory_mapped_io_port.h"
#include "plk_types.h"

namespace {

std::shared_ptr<IOPort> read_vp_port(const pugi::xml_node& node, IORole role, bool with_initial_value)
{
	const std::string name = node.attribute("Name").as_string("");
	const uint32_t offset = read_offset(node, name, 0);
	const std::string plk = node.attribute("PLK").as_string("");
	const uint32_t count = read_count(node, name);
	const pugi::xml_attribute initial = node.attribute("InitialValue");
	const bool has_default = with_initial_value && initial;

	std::shared_ptr<IOPort> port;
	// The visitor calls the lambda with a tag for the matching C++ type; false means that none
	// matched and port is still null.
	const bool integer = visit_plk_integer(plk, [&](auto stored) {
		using T = typename decltype(stored)::type;
		auto p = std::make_shared<MemoryMappedIOPort<T>>(name, role, 0, offset, count);
		if (has_default)
			p->set_default_value(port_default_from<T>(initial));
		port = p;
	});
	if (!integer) {
		// A type outside the fieldbus table: the program is refused
		// with the runtime's fixed text for it.
		if (!is_octet_type(plk))
			throw std::runtime_error("other _plk: " + plk + " not implemented yet!");
		const uint32_t n = checked_octet_length(name, octet_length_number(plk));
		// The port is given n - 1, so an n of 17 passes 16; n must be at least 1, or the
		// subtraction wraps.
		auto p = std::make_shared<MemoryMappedIOPort<char*>>(name, role, 0, offset, count, n - 1);
		if (has_default)
			p->set_default_value(initial.as_string(""));
		port = p;
	}
	return port;
}

} // namespace

void read_vp_ports(HasIO::NameList& list, const pugi::xpath_node_set& variables,
		   const std::string& default_role)
{
	for (const pugi::xpath_node& n : variables) {
		// A Role attribute on the node overrides the list's default.
		const IORole role = iorole_from_string(n.node().attribute("Role").as_string(default_role.c_str()));
		list.push_back(read_vp_port(n.node(), role, false));
	}
}

void read_vp_variables(HasIO::NameList& list, const pugi::xpath_node_set& variables)
{
	for (const pugi::xpath_node& n : variables)
		list.push_back(read_vp_port(n.node(), IORole::Variable, true));
}
