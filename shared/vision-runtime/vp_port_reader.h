// The program's own ports from the Variable lists of VP-config.xml: each
// Variable becomes a MemoryMappedIOPort<T> (or, for OCTET[n], a text port)
// over Offset (default 0: no running offset) and NumberElements (plain
// numbers, default 1). Only PLK is read, not Native; no size check.
// Failures end the call at the failing node; the ports appended before stay
// in the list.
#ifndef VISION_VP_PORT_READER_H
#define VISION_VP_PORT_READER_H

#include <string>

#include <pugixml.hpp>

#include "has_io.h"

// Inputs and outputs: the role from Role, or default_role when absent.
// Errors: the role conversion's, "impossible NamedIO role ...", a
// runtime_error naming a PLK type outside the table, "stoul" for an OCTET length that
// is no number or leaves 32 bits, and the byte-range refusals.
void read_vp_ports(HasIO::NameList& list, const pugi::xpath_node_set& variables,
		   const std::string& default_role);

// Variables: role Variable whatever Role says; an InitialValue attribute
// (even an empty one) becomes the default: a 32-bit number of which the
// stored type keeps its low bits, for OCTET the text itself.
void read_vp_variables(HasIO::NameList& list, const pugi::xpath_node_set& variables);

#endif
