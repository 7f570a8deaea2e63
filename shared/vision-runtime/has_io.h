// HasIO: what program and function descriptions share: three name-indexed
// lists of entries (inputs, outputs, variables; in description order), the
// port lists that promotion builds from them (independent copies of the
// final entries, which the runtime binds), and per output of a function
// instance whether it is used.
//
// An index maps each name to its position in the list; of two entries with
// one name the later wins. Copies share the entry objects.
#ifndef VISION_HAS_IO_H
#define VISION_HAS_IO_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io_port.h"
#include "named_io.h"

class HasIO {
public:
	using NameList = std::vector<std::shared_ptr<NamedIO>>;
	using PortList = std::vector<std::shared_ptr<IOPort>>;
	using Index = std::map<std::string, unsigned int>;

	virtual ~HasIO();

	// Rebuilds map from lst; a non-empty port list must match lst name by
	// name (an internal fault otherwise: std::logic_error).
	void reindex(Index& map, NameList& lst, PortList& plst);
	void reindex_inputs();
	void reindex_outputs();
	// Marks every variable entry, then reindexes.
	void reindex_variables();

	// The port list becomes an unchanged copy of each entry; entries that
	// are no ports: std::runtime_error "input port promotion failures"
	// (outputs: "output port ...", variables: "variable port ...").
	void promote_inputs();
	void promote_outputs();
	void promote_variables();

	void set_output_use(const std::string& name, int32_t flag);

	NameList inputs;
	NameList outputs;
	NameList variables;
	PortList input_ports;
	PortList output_ports;
	PortList variable_ports;
	Index input_index;
	Index output_index;
	Index variable_index;
	std::map<std::string, int32_t> output_use;
};

#endif
