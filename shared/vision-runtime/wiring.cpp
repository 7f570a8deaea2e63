/*
 * Turns the text ends of a wiring into references to entries, orders the wirings and replaces one
 * end of each by a port derived from the other. resolve() must run first, because lhs(), rhs(),
 * validation_order() and validate_wiring() work on the references it stores, and PortRef::entry()
 * throws on an unset one. A reference holds a list and an index rather than the entry itself, so a
 * port that validate_wiring() puts into a slot is what later lookups through that slot find.
 */
#include "wiring.h"

#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

#include "vp_meta.h"

namespace {

// Target role to the source roles it accepts.
const std::map<IORole, std::set<IORole>>& accepted_sources()
{
	// A variable can be filled only from an Output, so wiring one variable to another is refused,
	// while a variable may feed an Input, a Volatile or an Output. The three special roles accept
	// only themselves.
	static const std::map<IORole, std::set<IORole>> table = {
		{IORole::Input, {IORole::Input, IORole::Volatile, IORole::Variable}},
		{IORole::Volatile, {IORole::Input, IORole::Volatile, IORole::Variable}},
		{IORole::Output, {IORole::Output, IORole::Variable}},
		{IORole::CycleTime, {IORole::CycleTime}},
		{IORole::NetTime, {IORole::NetTime}},
		{IORole::Status, {IORole::Status}},
		{IORole::Variable, {IORole::Output}},
	};
	return table;
}

bool accepts(IORole target, IORole source)
{
	const auto& table = accepted_sources();
	const auto it = table.find(target);
	// A target role without a row in the table accepts nothing.
	return it != table.end() && it->second.count(source) != 0;
}

bool is_input_role(IORole role)
{
	return role == IORole::Input || role == IORole::Volatile;
}

PortRef ref_in(HasIO::NameList& list, const HasIO::Index& index, const std::string& name)
{
	// at() throws for an unknown name, so a misspelt property ends the lookup here.
	return PortRef{index.at(name), &list};
}

VisionFunctionMeta& function_named(VisionProgramMeta& program, const std::string& instance)
{
	const std::shared_ptr<VisionFunctionMeta> f = program.find_function(instance);
	if (!f)
		throw std::runtime_error("could not establish wiring");
	// The reference outlives the local shared_ptr, so it relies on another owner keeping the
	// function alive as long as PortRefs point into its lists.
	return *f;
}

std::runtime_error invalid_connection(IORole source, IORole target)
{
	return std::runtime_error("Invalid IO Connection: " + to_string(source) + " to " + to_string(target));
}

} // namespace

std::shared_ptr<NamedIO>& PortRef::entry() const
{
	// Needed besides is_set(), which is already true for a nonzero index without a list.
	if (!list)
		throw std::logic_error("PortRef::entry(): wiring not resolved");
	return list->at(index);
}

bool PortRef::operator<(const PortRef& other) const
{
	// The lists are unrelated objects, for which only std::less, not the built-in operator,
	// guarantees a total order; the maps and sets keyed by PortRef depend on one.
	if (list != other.list)
		return std::less<const HasIO::NameList*>()(list, other.list);
	return index < other.index;
}

std::ostream& operator<<(std::ostream& os, const PortRef& ref)
{
	// The list and the range are checked first, so an unset or stale reference prints a null entry
	// instead of throwing.
	const void* entry = ref.list && ref.index < ref.list->size() ? (*ref.list)[ref.index].get() : nullptr;
	return os << "[" << static_cast<const void*>(ref.list) << ", " << ref.index << ", " << entry << "]";
}

Wiring::Wiring(VisionProgramMeta* program, const std::string& source_instance, const std::string& source_property,
	       const std::string& source_type, const std::string& target_instance,
	       const std::string& target_property, const std::string& target_type)
	: program(program),
	  source_instance(source_instance),
	  source_property(source_property),
	  source_type(source_type),
	  target_instance(target_instance),
	  target_property(target_property),
	  target_type(target_type)
{
}

PortRef Wiring::source() const
{
	if (source_type == "VP")
		return ref_in(program->inputs, program->input_index, source_property);
	if (source_type == "VF") {
		VisionFunctionMeta& f = function_named(*program, source_instance);
		return ref_in(f.outputs, f.output_index, source_property);
	}
	// Targets of type Variable use this same list, so a variable written by one wiring and read by
	// another yields equal references, which is how validation_order() links the two.
	if (source_type == "Variable")
		return ref_in(program->variables, program->variable_index, source_property);
	throw std::runtime_error("Unknown source_type " + source_type);
}

PortRef Wiring::target() const
{
	if (target_type == "VP")
		return ref_in(program->outputs, program->output_index, target_property);
	if (target_type == "VF") {
		VisionFunctionMeta& f = function_named(*program, target_instance);
		return ref_in(f.inputs, f.input_index, target_property);
	}
	if (target_type == "Variable")
		return ref_in(program->variables, program->variable_index, target_property);
	throw std::runtime_error("Unknown target_type " + target_type);
}

void Wiring::resolve()
{
	// Both ends are looked up before either is counted, so a failed lookup leaves the counts
	// unchanged.
	source_ref = source();
	target_ref = target();
	if (target_ref.entry()->has_special_role())
		return;
	source_ref.entry()->count_wiring();
	target_ref.entry()->count_wiring();
}

PortRef Wiring::lhs() const
{
	// For program input to function input the function's input is assigned. For function output to
	// program output the target is no input, so the function's output is assigned and will view
	// the program's bytes.
	return is_input_role(target_ref.entry()->role()) ? target_ref : source_ref;
}

PortRef Wiring::rhs() const
{
	return is_input_role(target_ref.entry()->role()) ? source_ref : target_ref;
}

std::string Wiring::to_string() const
{
	std::string text = "(" + source_instance + "." + source_property + ") -> (" + target_instance + "." +
			   target_property + ")";
	if (source_ref.is_set() && target_ref.is_set())
		text += " => " + lhs().entry()->name() + " := " + rhs().entry()->name();
	return text;
}

void validate_wiring(Wiring& wiring)
{
	// These are references to the list's own pointers: assigning to them below replaces the entry
	// in the list.
	std::shared_ptr<NamedIO>& source = wiring.source_ref.entry();
	std::shared_ptr<NamedIO>& target = wiring.target_ref.entry();
	if (!source)
		throw std::runtime_error("Invalid IO wiring src " + wiring.to_string());
	if (!target)
		throw std::runtime_error("Invalid IO wiring dst " + wiring.to_string());
	const IORole from = source->role();
	const IORole to = target->role();
	if (is_input_role(to)) {
		if (!accepts(to, from))
			throw invalid_connection(from, to);
		target = target->derive_from(*source);
		return;
	}
	// Tells a role that can never be a target apart from a known target role with an unsuitable
	// source.
	if (to != IORole::Variable && to != IORole::Output && to != IORole::CycleTime && to != IORole::NetTime &&
	    to != IORole::Status)
		throw std::runtime_error("Invalid role " + to_string(to));
	if (!accepts(to, from))
		throw invalid_connection(from, to);
	source = source->derive_output_from(*target);
}

std::vector<Wiring*> validation_order(std::vector<Wiring>& wirings)
{
	std::map<PortRef, Wiring*> producer;
	std::map<PortRef, PortRef> dependency;
	for (Wiring& w : wirings) {
		const PortRef assigned = w.lhs();
		producer[assigned] = &w;
		// Two wirings into one function input collide here, and so does one function output wired
		// to two program outputs, since that output is the lhs of both. One output feeding several
		// function inputs is fine, as each input is its own lhs.
		if (dependency.count(assigned)) {
			std::cerr << " multiple assignments to lhs of " << w.to_string() << " is forbidden!" << std::endl;
			throw std::runtime_error("multiple assignment found via wiring " + w.to_string());
		}
		dependency[assigned] = w.rhs();
	}

	std::vector<Wiring*> order;
	for (Wiring& w : wirings) {
		if (w.placed)
			continue;
		std::vector<Wiring*> pending{&w};
		// The entries walked so far: a cycle of assignments ends the walk.
		std::set<PortRef> seen{w.lhs()};
		PortRef e = w.rhs();
		while (dependency.count(e) && seen.insert(e).second) {
			Wiring* p = producer.at(e);
			if (!p->placed) {
				pending.push_back(p);
				break;
			}
			e = dependency.at(e);
		}
		for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
			(*it)->placed = true;
			order.push_back(*it);
		}
	}
	// The pointers refer into the caller's vector and dangle if it reallocates. The placed marks
	// stay set, so a second call on the same wirings returns an empty order.
	return order;
}
