/*
 * Implements the part of a parameter that does not depend on its type. The apply_ functions and
 * print_line unpack a pointer argument and pass it on to the virtual operations. copy_to and
 * compare_to treat the elements as plain bytes, and the two bank records steer placement and
 * management.
 */
#include "parametric.h"

#include <cstring>
#include <iostream>
#include <ostream>

Parametric::~Parametric() = default;

void Parametric::print_line(std::ostream* const& out) const
{
	std::ostream& os = *out;
	os << "Parameter: ";
	print(os);
	os << std::endl;
}

// place() answers where this parameter ends, which becomes the cursor of the next one, so
// parameters must be attached in layout order.
void Parametric::attach(Placement& p)
{
	if (placed_by_ && *placed_by_ != p.bank)
		return;
	*p.cursor = place(p.base, *p.cursor);
}

void Parametric::apply_set_param(HDevEngineCpp::HDevProcedureCall* const& call)
{
	set_param(*call);
}

bool Parametric::apply_get_param(HDevEngineCpp::HDevProcedureCall* const& call)
{
	return get_param(*call);
}

void Parametric::apply_to_json(nlohmann::json* const& out) const
{
	to_json(*out);
}

void Parametric::apply_from_json(const nlohmann::json* const& in)
{
	from_json(*in);
}

// The volatiles bank lays the byte images of its parameters end to end in a
// shadow block and compares them on the next run; a parameter that cannot
// be compared counts as changed.
void Parametric::copy_to(void* const& target) const
{
	void* d = data();
	if (target && d) {
		std::memcpy(target, d, extent().size);
		return;
	}
	if (!target) {
		std::cerr << "trying to memcpy this = ";
		print(std::cerr);
		std::cerr << " (" << d << ") to target = NULL!" << std::endl;
	}
	// A missing target was reported above; what remains is the message for a parameter without
	// data, whose target bytes stay untouched.
	if (is_setup())
		return;
	std::cerr << "trying to memcpy this = ";
	print(std::cerr);
	std::cerr << " (NULL) to target " << target << "!" << std::endl;
}

int Parametric::compare_to(void* const& target) const
{
	void* d = data();
	if (target && d)
		return std::memcmp(target, d, extent().size);
	if (!target) {
		std::cerr << "trying to memcmp this = ";
		print(std::cerr);
		std::cerr << " (" << d << ") to NULL!" << std::endl;
	}
	if (is_setup())
		return 1;
	std::cerr << "trying to memcmp this = ";
	print(std::cerr);
	std::cerr << " (NULL) to target " << target << "!" << std::endl;
	return 1;
}

// An empty argument only asks; a given bank replaces the recorded one, and this call cannot clear
// the record.
Parametric::BankRef Parametric::managed_by(BankRef bank)
{
	if (bank)
		managed_by_ = bank;
	return managed_by_;
}

Parametric::BankRef Parametric::placed_by(BankRef bank)
{
	if (bank)
		placed_by_ = bank;
	return placed_by_;
}
