// A vision function's ports from the Variable lists of its
// template-config.xml.
#ifndef VISION_VF_PORT_READER_H
#define VISION_VF_PORT_READER_H

#include <string>

#include <pugixml.hpp>

#include "calculator.h"
#include "has_io.h"

// Instance descriptions: one MemoryMappedTransformedIOPort<T,U> per
// Variable (T from PLK, U from Native, transform and table from the
// children), or the OCTET text port. NumberElements (default "1"), OCTET
// lengths and Size are expressions over the instance's constants. A port
// without Offset lies at the running offset, which starts at the byte size
// of the ports already in the list and grows by each new port's size. A
// Size that differs from the byte size is written to std::cerr and
// refused. Failures end the call; the ports appended before (and a port
// whose size mismatched) stay in the list. Errors: "Unexpected native type
// ", "unknown PLK type ", the OCTET bracket error, "I/O Var <name> size
// mismatch: expected <n>, got <m>", the role and calculator errors and the
// byte-range refusals (a negative count, an OCTET length below 1, ranges
// beyond 32 bits).
void read_vf_ports(HasIO::NameList& list, const pugi::xpath_node_set& variables, Calculator& calculator,
		   const std::string& default_role);

// Type descriptions: one plain NamedIO per Variable, from Name and Role (or
// default_role).
void read_named_ios(HasIO::NameList& list, const pugi::xpath_node_set& nodes, const std::string& default_role);

#endif
