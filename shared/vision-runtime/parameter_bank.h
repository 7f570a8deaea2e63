// ParameterBank: a named, ordered set of typed parameters that the runtime
// handles as one unit. A bank places its parameters one after another in a
// block (an FPGA buffer section, a host block or a block of its own), hands
// them all to a procedure call and reads them all back, prints itself,
// converts itself to and from a JSON document and remembers whether a read
// brought new values.
//
// The bank shares its parameters (a parameter may sit in several banks) and
// never owns the block it is attached to. Parameters refer to a bank only
// by its address (the bank that manages them, the bank that placed them).
//
// The family: ParameterBankGroup, VolatilesBank, FileParameterBank (and
// GenParameterBank), ModelParameterType and TypedModelParameterBank derive
// from it and replace the virtual operations below.
#ifndef VISION_PARAMETER_BANK_H
#define VISION_PARAMETER_BANK_H

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "HDevEngineCpp.h"
#include "memory_impact.h"
#include "parametric.h"
#include "runtime_enums.h"

class ParameterBank {
public:
	using Parameters = std::vector<std::shared_ptr<Parametric>>;

	// The parameters in list order; the impact covers the bytes the first
	// placement pass will give them.
	explicit ParameterBank(const std::string& name,
			       std::initializer_list<std::shared_ptr<Parametric>> params = {});
	// One parameter per described variable (Constant, Parameter elements),
	// in the set's order, each made by make_parameter_from_xml and added
	// with memory accounting.
	ParameterBank(const std::string& name, const pugi::xpath_node_set& variables);
	ParameterBank& operator=(const ParameterBank&) = delete;
	virtual ~ParameterBank();

	// Appends p (a later parameter of the same name wins the name index).
	// With account_for_memory its bytes, where the next placement pass
	// lays them, count in the impact. The next attach places it.
	void add_parameter(const std::shared_ptr<Parametric>& p, bool account_for_memory);
	// Removes the first parameter of that name; removal gives no memory
	// back, so account_for_memory must be false (std::invalid_argument).
	// An absent name: std::runtime_error "trying to remove wrong Parametric
	// from bank!".
	void delete_parameter(const std::string& name, bool account_for_memory);
	// Drops every parameter and the layout: the bank as constructed, under
	// its name and detached (a program loaded again starts from here).
	void clear();

	// The parameter of that name; std::out_of_range "map::at" when absent.
	virtual std::shared_ptr<Parametric>& lookup(const std::string& name);
	// The parameters this bank manages (managed by none or by this bank)
	// as input control parameters of the call.
	virtual ParameterBank& set_param(HDevEngineCpp::HDevProcedureCall& call);
	// The same parameters from the call's outputs; answers whether new
	// values came since the last snapshot.
	virtual bool get_param(HDevEngineCpp::HDevProcedureCall& call);
	// One placement pass over the block at base (none: detached, offsets
	// kept). Parameters placed by another bank keep their place and take
	// no room.
	virtual void attach(char* base);
	// "ParameterBank(name): N entries, mapped at base address B impact:
	// from O across S bytes" and one line per parameter.
	virtual std::ostream& print(std::ostream& os) const;
	// Applies a bank document (an array of one-member objects {name:
	// value}); answers how many parameters took a value.
	virtual unsigned from_json(const nlohmann::json& document);
	// The bank document; null when the bank contributes nothing.
	virtual nlohmann::json to_json() const;
	virtual bool changed();
	virtual void snapshot();

	// attach to a block of size bytes, refused with SizeMismatch {bytes the
	// pass needs, size} before anything is placed when a parameter would
	// lie beyond it. Binding to outside blocks goes through here.
	void attach_within(char* base, size_t size);
	// The bytes from offset 0 to the end of the last parameter that a
	// placement pass would lay out now.
	size_t placement_end() const;

	const std::string& name() const { return name_; }
	const Parameters& params() const { return params_; }
	char* base() const { return base_; }
	const memory_impact& impact() const { return impact_; }
	const std::multimap<IORole, size_t>& roles() const { return roles_; }

protected:
	// For copies of subclasses: name, parameters, indexes, impact and
	// changed flag; no block.
	ParameterBank(const ParameterBank& other);

	// Whether this bank's passes include p (p managed by none or by this
	// bank).
	bool manages(Parametric& p) const;
	// Whether this bank's placement passes move p (not placed by another).
	bool places(Parametric& p) const;
	// Places every parameter whose elements lie in [block, block + size)
	// in no block, before a bank frees a block of its own.
	void leave_block(const char* block, size_t size);

	std::string name_;
	Parameters params_;
	std::map<std::string, size_t> index_;
	char* base_ = nullptr;
	memory_impact impact_{0, 0};
	std::multimap<IORole, size_t> roles_;
	bool changed_ = false;

private:
	friend std::shared_ptr<Parametric> place_in_bank(std::shared_ptr<Parametric>&& p, bool place,
							 ParameterBank* bank);

	void index(size_t position);
	void reindex();

	// Where the next parameter added is laid out by a placement pass.
	size_t layout_cursor_ = 0;
};

std::ostream& operator<<(std::ostream& os, const ParameterBank& bank);

// A heap bank of that name without parameters.
std::unique_ptr<ParameterBank> make_parameter_bank(std::string name);

// With place: p is marked as placed by bank, added to it without memory
// accounting and, when bank is attached to a block, placed there at once
// where bank's placement passes lay it. Answers p.
std::shared_ptr<Parametric> place_in_bank(std::shared_ptr<Parametric>&& p, bool place,
					  ParameterBank* bank);

#endif
