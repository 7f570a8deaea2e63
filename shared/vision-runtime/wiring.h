// Wirings of a vision program: which entry feeds which. A wiring's source
// is a program input ("VP"), a function output ("VF") or a program
// variable ("Variable"); its target a program output, a function input or
// a variable. Loading resolves every wiring to its two entries, counts it
// on both (unless the target is a CycleTime, NetTime or Status output),
// orders the wirings so that an entry is derived only after the entry it
// is derived from, and validates each: the assigned end (lhs) is replaced
// by a port derived from the other end (rhs), so that both view the same
// bytes. Wirings copy no data at run time.
#ifndef VISION_WIRING_H
#define VISION_WIRING_H

#include <iosfwd>
#include <string>
#include <vector>

#include "has_io.h"

class VisionProgramMeta;

// One entry of one name list; zero until resolved.
struct PortRef {
	unsigned index = 0;
	HasIO::NameList* list = nullptr;

	// Set when its index or its list is not zero.
	bool is_set() const { return index != 0 || list != nullptr; }
	// The entry the reference names.
	std::shared_ptr<NamedIO>& entry() const;
	// By list address, then index.
	bool operator<(const PortRef& other) const;
	bool operator==(const PortRef& other) const { return index == other.index && list == other.list; }
};

// "[list address, index, entry address]"
std::ostream& operator<<(std::ostream& os, const PortRef& ref);

class Wiring {
public:
	Wiring(VisionProgramMeta* program, const std::string& source_instance, const std::string& source_property,
	       const std::string& source_type, const std::string& target_instance,
	       const std::string& target_property, const std::string& target_type);

	// The entries the texts name. Errors: std::runtime_error "Unknown
	// source_type " / "Unknown target_type " + type, "could not establish
	// wiring" (no function of that instance name), std::out_of_range
	// "map::at" (no entry of that name).
	PortRef source() const;
	PortRef target() const;
	// Sets both references and counts the wiring on both entries, unless
	// the target has a special role.
	void resolve();
	// The end that validation replaces: the target when it is an Input or
	// Volatile, else the source; rhs is the other end.
	PortRef lhs() const;
	PortRef rhs() const;
	// "(si.sp) -> (ti.tp)", once resolved followed by " => lhs := rhs".
	std::string to_string() const;

	VisionProgramMeta* program; // not owned
	std::string source_instance;
	std::string source_property;
	std::string source_type;
	std::string target_instance;
	std::string target_property;
	std::string target_type;
	bool placed = false;
	PortRef source_ref;
	PortRef target_ref;
};

// Checks that the target's role accepts the source's and replaces the lhs
// by a port derived from the rhs. Errors (std::runtime_error): "Invalid IO
// Connection: <source role> to <target role>", "Invalid role <role>",
// "Invalid IO wiring src ..." / "Invalid IO wiring dst ..." for an end
// without entry.
void validate_wiring(Wiring& wiring);

// The wirings in the order they must be validated: a wiring whose rhs is
// itself assigned by another wiring comes after that one. A second wiring
// assigning the same entry is written to std::cerr and refused
// (std::runtime_error "multiple assignment found via wiring " + its text).
std::vector<Wiring*> validation_order(std::vector<Wiring>& wirings);

#endif
