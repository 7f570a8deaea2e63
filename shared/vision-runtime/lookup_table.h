// A table from stored integers to the texts they present (U std::string),
// ascending in the stored type's order.
#ifndef VISION_LOOKUP_TABLE_H
#define VISION_LOOKUP_TABLE_H

#include <map>
#include <string>

template <class T, class U = std::string>
using LookupTable = std::map<T, U>;

#endif
