// NamedIO: the root of the port family. An entry of a port list of a
// program or function description: a name, a role, the number of wirings
// that use it, the block it belongs to (its origin, which follows from the
// role) and the mark of entries that are, or were copied from, a program
// variable. Plain NamedIO entries (no byte range) stand for the ports of a
// function type described without instance data; IOPort adds the range.
//
// The copy operations return a new entry owned by the caller; an absent
// name, role or number keeps the source's value.
#ifndef VISION_NAMED_IO_H
#define VISION_NAMED_IO_H

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include <boost/optional.hpp>
#include <pugixml.hpp>

#include "runtime_enums.h"

class NamedIO {
public:
	using OptionalName = boost::optional<std::string>;
	using OptionalRole = boost::optional<IORole>;
	using OptionalNumber = boost::optional<unsigned>;

	// Roles None and TypedModel name no block: std::runtime_error
	// "impossible NamedIO role " + the role's text.
	NamedIO(const std::string& name, IORole role, unsigned number);
	NamedIO& operator=(const NamedIO&) = delete;
	virtual ~NamedIO();

	// "Role/name{number} >V<  (origin:Origin)", number and mark only when
	// set.
	virtual std::ostream& print(std::ostream& os) const;
	// Same class; the origin is the source's, even under a new role.
	virtual std::unique_ptr<NamedIO> clone(OptionalName name = boost::none, OptionalRole role = boost::none,
					       OptionalNumber number = boost::none) const;
	// An entry with this entry's name (and role, for derive_from) that
	// views other's bytes; how depends on the classes (ports' comments).
	// Here: other's clone with this name and role.
	virtual std::unique_ptr<NamedIO> derive_from(const NamedIO& other) const;
	virtual std::unique_ptr<NamedIO> derive_output_from(const NamedIO& other) const;
	// The default value from an element's text; a plain entry has none.
	virtual void set_default(const pugi::xml_text& text);

	const std::string& name() const { return name_; }
	IORole role() const { return role_; }
	unsigned number() const { return number_; }
	IOOrigin origin() const { return origin_; }
	bool variable() const { return variable_ != 0; }

	// The entry belongs to the program's variables.
	void mark_variable() { variable_ = 1; }
	// One more wiring uses the entry.
	void count_wiring() { ++number_; }
	// CycleTime, NetTime or Status: outputs the program serves itself.
	bool has_special_role() const;
	// Not used by any wiring, and not special.
	bool needs_wiring() const;

protected:
	NamedIO(const NamedIO&) = default;

	// The variables mark of another entry, and its origin unless the
	// origin should follow this entry's own role.
	void take_marks(const NamedIO& from, bool origin);

private:
	uint8_t variable_ = 0;
	std::string name_;
	IORole role_;
	uint32_t number_;
	IOOrigin origin_;
};

std::ostream& operator<<(std::ostream& os, const NamedIO& entry);

// The block an entry of this role belongs to; throws for None and
// TypedModel as the constructor does.
IOOrigin origin_of(IORole role);

#endif
