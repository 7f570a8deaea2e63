/*
 * Keeps an ordered list of shared parameters, finds them by name, lays them into one block of
 * memory and passes procedure calls and JSON documents on to them. List order decides the layout:
 * add_parameter, placement_end and attach each carry a cursor along it and must agree on where a
 * parameter lies. Two questions are kept apart: places tells whether this bank lays a parameter in
 * memory, manages whether it exchanges values with procedures and writes it to JSON. changed_
 * gathers changes until snapshot or clear resets it.
 */
#include "parameter_bank.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "block_errors.h"
#include "parameter_from_xml.h"

namespace {

// The names of handle lists that procedures keep for themselves; documents
// leave them out.
const std::string handle_list_prefix = "ListOfHandle";

uint32_t clamp32(size_t n)
{
	return n > UINT32_MAX ? UINT32_MAX : uint32_t(n);
}

// Where p lies for this cursor; a range that ends beyond the address space
// (possible where size_t has 32 bits) is refused rather than wrapped.
memory_impact layout_of(const Parametric& p, size_t cursor)
{
	const memory_impact at = p.layout_at(cursor);
	if (at.size > SIZE_MAX - at.offset)
		throw std::overflow_error("parameter '" + p.name() + "' at offset " + std::to_string(at.offset) +
					  " of " + std::to_string(at.size) + " bytes ends beyond the address space");
	return at;
}

} // namespace

ParameterBank::ParameterBank(const std::string& name,
			     std::initializer_list<std::shared_ptr<Parametric>> params)
	: name_(name)
{
	for (const auto& p : params)
		add_parameter(p, true);
}

ParameterBank::ParameterBank(const std::string& name, const pugi::xpath_node_set& variables)
	: name_(name)
{
	for (const pugi::xpath_node& variable : variables)
		add_parameter(make_parameter_from_xml(variable.node()), true);
}

// Both banks share the same parameter objects afterwards; base_ is not taken over.
ParameterBank::ParameterBank(const ParameterBank& other)
	: name_(other.name_),
	  params_(other.params_),
	  index_(other.index_),
	  impact_(other.impact_),
	  roles_(other.roles_),
	  changed_(other.changed_),
	  layout_cursor_(other.layout_cursor_)
{
}

ParameterBank::~ParameterBank() = default;

void ParameterBank::clear()
{
	params_.clear();
	index_.clear();
	roles_.clear();
	base_ = nullptr;
	impact_ = {0, 0};
	changed_ = false;
	layout_cursor_ = 0;
}

bool ParameterBank::manages(Parametric& p) const
{
	// Passing boost::none only asks. A parameter without a manager counts as managed by whichever
	// bank asks.
	const Parametric::BankRef manager = p.managed_by(boost::none);
	return !manager || *manager == this;
}

bool ParameterBank::places(Parametric& p) const
{
	const Parametric::BankRef placer = p.placed_by(boost::none);
	return !placer || *placer == this;
}

void ParameterBank::index(size_t position)
{
	const Parametric& p = *params_[position];
	// A repeated name overwrites the earlier position, so lookup finds the parameter added last.
	index_[p.name()] = position;
	roles_.emplace(p.role(), position);
}

void ParameterBank::reindex()
{
	index_.clear();
	roles_.clear();
	for (size_t i = 0; i < params_.size(); ++i)
		index(i);
}

// The impact follows the placement pass itself: every parameter is laid
// where attach will put it (after the ones before it, object types rounded
// up to their alignment), so a block sized from the impact holds them all.
void ParameterBank::add_parameter(const std::shared_ptr<Parametric>& p, bool account_for_memory)
{
	if (!p)
		throw std::invalid_argument("ParameterBank::add_parameter(): no parameter for bank " + name_);
	params_.push_back(p);
	index(params_.size() - 1);
	if (!places(*p))
		return;
	// The cursor moves on even when the memory is not accounted for, because attach will lay this
	// parameter too. If it lies at offset 8 with 16 bytes, the next one starts from 24.
	const memory_impact at = layout_of(*p, layout_cursor_);
	layout_cursor_ = at.end();
	if (account_for_memory)
		impact_ = merge(impact_, at);
}

void ParameterBank::delete_parameter(const std::string& name, bool account_for_memory)
{
	if (account_for_memory)
		throw std::invalid_argument("ParameterBank::delete_parameter(): removing '" + name +
					    "' from " + name_ + " gives no memory back");
	auto it = std::find_if(params_.begin(), params_.end(),
			       [&](const std::shared_ptr<Parametric>& p) { return p->name() == name; });
	if (it == params_.end())
		throw std::runtime_error("trying to remove wrong Parametric from bank!");
	params_.erase(it);
	reindex();
}

std::shared_ptr<Parametric>& ParameterBank::lookup(const std::string& name)
{
	// An unknown name throws std::out_of_range. The reference is to the list's own slot, so adding
	// or deleting parameters can invalidate it.
	return params_[index_.at(name)];
}

ParameterBank& ParameterBank::set_param(HDevEngineCpp::HDevProcedureCall& call)
{
	for (auto& p : params_)
		if (manages(*p))
			p->apply_set_param(&call);
	return *this;
}

bool ParameterBank::get_param(HDevEngineCpp::HDevProcedureCall& call)
{
	// The answer is the gathered mark, not this call's result: it stays true until the mark is
	// reset.
	for (auto& p : params_)
		if (manages(*p) && p->apply_get_param(&call))
			changed_ = true;
	return changed_;
}

void ParameterBank::attach(char* base)
{
	base_ = base;
	// One cursor is shared by pointer, so each parameter starts from where the ones before it left
	// it.
	size_t cursor = 0;
	Placement placement{base, &cursor, this};
	for (auto& p : params_)
		p->attach(placement);
}

size_t ParameterBank::placement_end() const
{
	size_t cursor = 0;
	size_t end = 0;
	for (const auto& p : params_) {
		if (!places(*p))
			continue;
		const memory_impact at = layout_of(*p, cursor);
		cursor = at.end();
		end = std::max(end, cursor);
	}
	return end;
}

void ParameterBank::attach_within(char* base, size_t size)
{
	// Checked before attach, so a block that is too small leaves every placement as it was.
	const size_t end = placement_end();
	if (end > size)
		throw SizeMismatch(clamp32(end), clamp32(size));
	attach(base);
}

void ParameterBank::leave_block(const char* block, size_t size)
{
	for (auto& p : params_) {
		const char* d = static_cast<const char*>(p->data());
		// Only parameters whose data lies inside the block are moved out; those that keep values
		// elsewhere are left alone. Placing in no block destroys object elements, so the block
		// must still exist here.
		if (d && d >= block && d < block + size)
			p->place(nullptr, p->offset());
	}
}

std::ostream& ParameterBank::print(std::ostream& os) const
{
	os << "ParameterBank(" << name_ << "): " << params_.size()
	   << " entries, mapped at base address " << static_cast<const void*>(base_)
	   << " impact: from " << impact_.offset << " across " << impact_.size << " bytes"
	   << std::endl;
	std::ostream* out = &os;
	for (const auto& p : params_)
		p->print_line(out);
	return os;
}

nlohmann::json ParameterBank::to_json() const
{
	nlohmann::json document;
	for (const auto& p : params_) {
		if (p->name().compare(0, handle_list_prefix.size(), handle_list_prefix) == 0)
			continue;
		if (!manages(*p))
			continue;
		p->apply_to_json(&document);
	}
	return document;
}

unsigned ParameterBank::from_json(const nlohmann::json& document)
{
	if (!document.is_array())
		return 0;
	// Whole documents are compared, so writing a value that was already there marks no change.
	const nlohmann::json before = to_json();
	unsigned count = 0;
	for (const auto& element : document) {
		// An empty object names no parameter (and has no key to read).
		if (element.is_object() && element.empty())
			continue;
		// key() refuses anything but an object (the JSON library's
		// invalid_iterator 207).
		const std::string& key = element.begin().key();
		// Only the element's first key is looked up. Unknown names are neither applied nor
		// counted: with only "a" known, [{"a":1},{"x":2},{"a":3}] answers 2.
		auto it = index_.find(key);
		if (it == index_.end())
			continue;
		params_[it->second]->apply_from_json(&element);
		++count;
	}
	if (to_json() != before)
		changed_ = true;
	return count;
}

bool ParameterBank::changed()
{
	return changed_;
}

void ParameterBank::snapshot()
{
	changed_ = false;
}

std::ostream& operator<<(std::ostream& os, const ParameterBank& bank)
{
	return bank.print(os);
}

std::unique_ptr<ParameterBank> make_parameter_bank(std::string name)
{
	return std::make_unique<ParameterBank>(std::move(name));
}

std::shared_ptr<Parametric> place_in_bank(std::shared_ptr<Parametric>&& p, bool place,
					  ParameterBank* bank)
{
	if (place) {
		p->placed_by(bank);
		// Where the bank's placement passes lay it, so that the next
		// attach leaves it in place.
		size_t cursor = bank->layout_cursor_;
		// The order matters: placed_by comes first so that add_parameter sees the bank as placer,
		// and the cursor is saved first because add_parameter moves it on. The impact does not
		// grow, so the block needs room for the parameter already. Without a base, placing waits
		// for the next attach.
		bank->add_parameter(p, false);
		if (char* base = bank->base()) {
			Placement placement{base, &cursor, bank};
			p->attach(placement);
		}
	}
	// The bank holds its own shared pointer by now. With place false the bank is never touched.
	return std::move(p);
}
