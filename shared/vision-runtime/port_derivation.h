// How a transformed port derives from the other end of a wiring (its
// derive_from and derive_output_from), for the integer pairs and the OCTET
// text port alike. By the other entry's class:
// 1. a port of the same stored type but not of exactly this class (a plain
//    port, or a transformed one presenting another type): this port's own
//    copy (name, role, wiring count, transform, table) re-based on the
//    other's range, default, variables mark and origin; the byte size stays
//    this port's;
// 2. and 3. anything else: the other's copy under this port's name, with
//    this port's role for derive_from and the other's for
//    derive_output_from.
#ifndef VISION_PORT_DERIVATION_H
#define VISION_PORT_DERIVATION_H

#include <memory>

#include "named_io.h"

template <class Self, class Plain>
std::unique_ptr<NamedIO> derive_transformed(const Self& self, const NamedIO& other, bool take_own_role)
{
	const Plain* same_stored = dynamic_cast<const Plain*>(&other);
	if (same_stored && !dynamic_cast<const Self*>(&other)) {
		auto copy = self.clone_transformed();
		copy->rebase_on(*same_stored);
		return copy;
	}
	return other.clone(self.name(), take_own_role ? NamedIO::OptionalRole(self.role()) : boost::none,
			   boost::none);
}

#endif
