/*
 * Keeps name lists, their promoted ports and their name indexes in step. Promotion clones the
 * entries into the port list; reindexing maps names to positions and checks that both lists agree,
 * so entries renamed or added after promotion need a new promotion before the next reindex.
 */
#include "has_io.h"

#include <stdexcept>

namespace {

void promote(const HasIO::NameList& lst, HasIO::PortList& plst, const char* what)
{
	// Null slots keep each port at its entry's position; a failing entry leaves its slot null
	// while the rest are still promoted before the throw.
	plst.assign(lst.size(), nullptr);
	bool failed = false;
	for (size_t i = 0; i < lst.size(); ++i) {
		const IOPort* port = dynamic_cast<const IOPort*>(lst[i].get());
		if (!port) {
			failed = true;
			continue;
		}
		// release passes ownership of the clone to the slot, so the runtime binds a copy and not
		// the entry.
		plst[i].reset(static_cast<IOPort*>(port->clone().release()));
	}
	if (failed)
		throw std::runtime_error(std::string(what) + " port promotion failures");
}

} // namespace

HasIO::~HasIO() = default;

void HasIO::reindex(Index& map, NameList& lst, PortList& plst)
{
	map.clear();
	for (unsigned i = 0; i < lst.size(); ++i) {
		map[lst[i]->name()] = i;
		// An empty port list means not yet promoted and skips the check; a shorter one makes at()
		// throw std::out_of_range.
		if (!plst.empty() && lst[i]->name() != plst.at(i)->name())
			throw std::logic_error("lst[i]->name == plst.at(i)->name");
	}
}

void HasIO::reindex_inputs()
{
	reindex(input_index, inputs, input_ports);
}

void HasIO::reindex_outputs()
{
	reindex(output_index, outputs, output_ports);
}

void HasIO::reindex_variables()
{
	for (auto& v : variables)
		v->mark_variable();
	reindex(variable_index, variables, variable_ports);
}

void HasIO::promote_inputs()
{
	promote(inputs, input_ports, "input");
}

void HasIO::promote_outputs()
{
	promote(outputs, output_ports, "output");
}

void HasIO::promote_variables()
{
	promote(variables, variable_ports, "variable");
}

void HasIO::set_output_use(const std::string& name, int32_t flag)
{
	output_use[name] = flag;
}
