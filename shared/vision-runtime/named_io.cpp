/*
 * Holds what a port entry is called, which block its role puts it in and how many wirings use it.
 * The constructor gets the block from origin_of, so a role without one throws before an entry
 * exists. Both derive methods hand the work to the other entry's clone, so that entry's class
 * decides what is made.
 */
#include "named_io.h"

#include <ostream>
#include <stdexcept>

IOOrigin origin_of(IORole role)
{
	switch (role) {
	case IORole::Input:
	case IORole::Volatile:
		return IOOrigin::Inputs;
	case IORole::Output:
	case IORole::CycleTime:
	case IORole::NetTime:
	case IORole::Status:
		return IOOrigin::Outputs;
	case IORole::Variable:
		return IOOrigin::Variables;
	default:
		throw std::runtime_error("impossible NamedIO role " + to_string(role));
	}
}

NamedIO::NamedIO(const std::string& name, IORole role, unsigned number)
	: name_(name), role_(role), number_(number), origin_(origin_of(role))
{
}

NamedIO::~NamedIO() = default;

std::ostream& NamedIO::print(std::ostream& os) const
{
	os << to_string(role_) << "/" << name_;
	if (number_ != 0)
		os << "{" << number_ << "}";
	if (variable_)
		os << " >V< ";
	return os << " (origin:" << to_string(origin_) << ")";
}

std::unique_ptr<NamedIO> NamedIO::clone(OptionalName name, OptionalRole role, OptionalNumber number) const
{
	auto copy = std::make_unique<NamedIO>(name.value_or(name_), role.value_or(role_),
					      number.value_or(number_));
	copy->variable_ = variable_;
	return copy;
}

std::unique_ptr<NamedIO> NamedIO::derive_from(const NamedIO& other) const
{
	// The number is left absent, so the result starts with the wiring count of other, not of this
	// entry.
	return other.clone(name_, role_, boost::none);
}

std::unique_ptr<NamedIO> NamedIO::derive_output_from(const NamedIO& other) const
{
	return other.clone(name_, role_, boost::none);
}

void NamedIO::set_default(const pugi::xml_text&)
{
}

bool NamedIO::has_special_role() const
{
	return role_ == IORole::CycleTime || role_ == IORole::NetTime || role_ == IORole::Status;
}

bool NamedIO::needs_wiring() const
{
	return number_ == 0 && !has_special_role();
}

void NamedIO::take_marks(const NamedIO& from, bool origin)
{
	variable_ = from.variable_;
	// Without the flag, the origin this entry already has stays.
	if (origin)
		origin_ = from.origin_;
}

std::ostream& operator<<(std::ostream& os, const NamedIO& entry)
{
	return entry.print(os);
}
