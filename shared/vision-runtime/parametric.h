// Parametric: the abstract root of the typed parameters. A typed parameter
// is a named array of elements stored raw as a stored type T (in a block
// shared with the FPGA, in a host block, or in host memory of its own) and
// presented to the rest of the runtime as a presented type U. Banks, ports,
// vision functions and commands hold parameters as
// std::shared_ptr<Parametric> and reach every operation through here.
//
// Subclasses: Parameter<T,U> (block parameters, parameter.h), its
// specialization Parameter<char*, char*> (fixed-capacity strings,
// string_parameter.h), HostParameter<T> (one value in host memory) and
// ModelParameter<T> (one value per model).
#ifndef VISION_PARAMETRIC_H
#define VISION_PARAMETRIC_H

#include <cstddef>
#include <iosfwd>
#include <string>

#include <boost/optional.hpp>
#include <nlohmann/json.hpp>

#include "HDevEngineCpp.h"
#include "memory_impact.h"
#include "placement.h"
#include "runtime_enums.h"

class ParameterBank;

class Parametric {
public:
	using BankRef = boost::optional<const ParameterBank*>;

	Parametric() = default;
	Parametric& operator=(const Parametric&) = delete;
	virtual ~Parametric();

	// Writes "Parameter: ", print and a line end, and flushes.
	virtual void print_line(std::ostream* const& out) const;
	// Places the parameter (place) at *p.cursor and advances the cursor,
	// unless another bank than p.bank owns its placement.
	virtual void attach(Placement& p);

	// The forms in which a bank visits its parameters: each forwards to
	// set_param, get_param, to_json, from_json.
	virtual void apply_set_param(HDevEngineCpp::HDevProcedureCall* const& call);
	virtual bool apply_get_param(HDevEngineCpp::HDevProcedureCall* const& call);
	virtual void apply_to_json(nlohmann::json* const& out) const;
	virtual void apply_from_json(const nlohmann::json* const& in);

	// The raw bytes of the elements (extent().size of them from data())
	// copied to, or compared with, a caller's buffer. A null target or a
	// parameter without data is reported on std::cerr; compare_to then
	// answers 1.
	virtual void copy_to(void* const& target) const;
	virtual int compare_to(void* const& target) const;

	// HALCON forms: the first value appended to a tuple; the first value
	// taken from one tuple element; the entry of the parameter's name in a
	// dictionary, written and read.
	virtual void append_to(HalconCpp::HTuple& tuple) = 0;
	virtual void from_element(const HalconCpp::HTupleElement& element) = 0;
	virtual void to_dict(HalconCpp::HDict& dict) = 0;
	virtual void from_dict(const HalconCpp::HDict& dict) = 0;

	// Raw element access in the stored type: elements start ..
	// start + count - 1 to or from positions 0 .. count - 1 of the buffer,
	// after checking that the parameter is set up and the window lies in
	// the array (std::logic_error otherwise).
	virtual size_t get(void* dst, size_t start, size_t count) const = 0;
	virtual Parametric& set(const void* src, size_t start, size_t count) = 0;

	// A copy ready to be placed in another block, owned by the caller.
	virtual Parametric* clone() const = 0;

	virtual const std::string& name() const = 0;
	virtual IORole role() const = 0;
	virtual void set_role(IORole role) = 0;
	// An engaged bank is stored first; the result is the member's value.
	virtual BankRef managed_by(BankRef bank);
	virtual BankRef placed_by(BankRef bank);

	// Offset in the block and byte length of the elements.
	virtual memory_impact extent() const = 0;
	// A plain copy with the engaged members replaced; owned by the caller.
	// The data override is the address of element 0 (a pointer to T).
	virtual Parametric* clone_with(boost::optional<std::string> name,
				       boost::optional<unsigned> offset,
				       boost::optional<unsigned> count,
				       boost::optional<void*> data,
				       boost::optional<IORole> role) const = 0;

	// Appends {name: stored values} to out (null or an array).
	virtual void to_json(nlohmann::json& out) const = 0;
	// Takes new values from the one-member object {name: values}.
	virtual void from_json(const nlohmann::json& in) = 0;

	// Address of element 0 (null while not set up).
	virtual void* data() const = 0;
	virtual bool is_setup() const = 0;
	virtual unsigned offset() const = 0;
	// Number of elements.
	virtual unsigned count() const = 0;
	// The byte range that place would give the parameter for this cursor,
	// without placing it; a bank's impact walk uses it so that it lays out
	// exactly as placement does.
	virtual memory_impact layout_at(size_t cursor) const = 0;
	// Gives the parameter its offset (the cursor when it has none) and its
	// address in the block at base (none for a null base); answers the
	// cursor behind it.
	virtual size_t place(char* base, size_t cursor) = 0;

	// Procedure-call exchange under the parameter's name: outputs taken
	// from the call (true when a value was taken), inputs passed into it.
	virtual bool get_param(HDevEngineCpp::HDevProcedureCall& call) = 0;
	virtual void set_param(HDevEngineCpp::HDevProcedureCall& call) = 0;

	// One line describing the parameter, for people; no line end.
	virtual std::ostream& print(std::ostream& os) const = 0;

protected:
	// Copies start with empty bank links.
	Parametric(const Parametric&) {}

	// The bank links, for the text forms.
	const BankRef& manager() const { return managed_by_; }
	const BankRef& placer() const { return placed_by_; }

private:
	BankRef managed_by_;
	BankRef placed_by_;
};

#endif
