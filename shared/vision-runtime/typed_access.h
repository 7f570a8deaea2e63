// What a transformed port keeps of how its stored values T present as U: an
// optional linear transform (read for numeric U) and an optional lookup
// table (read for U = std::string). Both exist for every pair; a port owns
// its copies.
#ifndef VISION_TYPED_ACCESS_H
#define VISION_TYPED_ACCESS_H

#include <boost/optional.hpp>

#include "linear_transform.h"
#include "lookup_table.h"

template <class T, class U>
struct TypedAccess {
	boost::optional<LinearTransform> transform_;
	boost::optional<LookupTable<T, U>> lookup_;
};

#endif
