// MemoryMappedTransformedIOPort<T,U>: a port over device values of an
// integer type T that presents them as U (the six integer types, double or
// std::string), for all 48 pairs. It prints, counts, takes defaults and
// clones for a role as the plain MemoryMappedIOPort<T> (clone_for_role gives
// a plain port); its own are clone (same class, with copies of the
// transform and the table), the transformed rule of derivation
// (port_derivation.h) and make_parameter:
// - numeric U: Parameter<T,U> with the transform's conversions when the
//   port has a transform, plain conversions without;
// - U = std::string: Parameter<T, std::string> over the lookup table;
//   without a table std::runtime_error "Native type string without lookup
//   table!".
// The OCTET text port MemoryMappedTransformedIOPort<char*, char*> is in
// string_io_port.h.
#ifndef VISION_TRANSFORMED_IO_PORT_H
#define VISION_TRANSFORMED_IO_PORT_H

#include <string>

#include "memory_mapped_io_port.h"
#include "parameter_types.h"
#include "typed_access.h"

template <class T, class U>
class MemoryMappedTransformedIOPort : public MemoryMappedIOPort<T>, public TypedAccess<T, U> {
public:
	using typename NamedIO::OptionalName;
	using typename NamedIO::OptionalNumber;
	using typename NamedIO::OptionalRole;

	MemoryMappedTransformedIOPort(const std::string& name, IORole role, unsigned number, unsigned offset,
				      unsigned count, TypedAccess<T, U> access);

	std::unique_ptr<NamedIO> clone(OptionalName name = boost::none, OptionalRole role = boost::none,
				       OptionalNumber number = boost::none) const override;
	std::unique_ptr<NamedIO> derive_from(const NamedIO& other) const override;
	std::unique_ptr<NamedIO> derive_output_from(const NamedIO& other) const override;
	std::shared_ptr<Parametric> make_parameter() const override;

	std::unique_ptr<MemoryMappedTransformedIOPort> clone_transformed(OptionalName name = boost::none,
									 OptionalRole role = boost::none,
									 OptionalNumber number = boost::none) const;
};

// Every stored type with every presented type: the numeric and the lookup
// parameter classes.
#define VISION_PORT_PAIRS(X)                                                  \
	VISION_NUMERIC_PARAMETER_CLASSES(X)                                   \
	VISION_LOOKUP_PARAMETER_CLASSES(X)

#define VISION_EXTERN_TRANSFORMED_PORT(T, U) extern template class MemoryMappedTransformedIOPort<T, U>;
VISION_PORT_PAIRS(VISION_EXTERN_TRANSFORMED_PORT)
#undef VISION_EXTERN_TRANSFORMED_PORT

#endif
