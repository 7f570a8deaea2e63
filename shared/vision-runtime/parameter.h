// Parameter<T,U>: a named array of count elements stored as T at a byte
// offset of a block, presented as U through its two conversion functions.
// It never owns the block: the bank, the FPGA buffer or the host block does.
//
// Numbers (T an integer type or double) are moved as bytes. Objects (T
// HString, HTuple, HDict, HImage, ROI, VFModels) live in the block: placing
// the parameter in a block constructs all its elements there (at an address
// aligned for T), placing it elsewhere or in no block destroys them, and so
// does the parameter's destructor. A block that holds object elements must
// therefore outlive its placed parameters, or its bank places them in no
// block before it frees it. Copies made by the copy constructor or
// clone_with view the same elements without owning them.
//
// The classes that exist are listed in parameter_types.h; their code is
// compiled once, in the parameter_*.cpp files.
#ifndef VISION_PARAMETER_H
#define VISION_PARAMETER_H

#include <cstddef>
#include <map>
#include <string>
#include <type_traits>

#include "block_parameter.h"
#include "halcon_forms.h"
#include "linear_transform.h"
#include "parameter_types.h"
#include "stored_type.h"
#include "value_conversion.h"

template <class T, class U>
class Parameter : public BlockParameter {
public:
	using Container = typename HalconContainerTraits<U>::Container;
	using HalconValue = halcon_form_t<U>;

	// Plain conversions; for every class but the lookup-table ones.
	template <class V = U, std::enable_if_t<!std::is_same<V, std::string>::value, int> = 0>
	Parameter(const std::string& name, unsigned count, unsigned offset, IORole role)
		: Parameter(name, count, offset, role, plain_conversions<T, U>())
	{
	}
	// Scaled device values; integer T, numeric U.
	template <class V = U, std::enable_if_t<is_integer_v<T> && !std::is_same<V, std::string>::value, int> = 0>
	Parameter(const std::string& name, LinearTransform transform, unsigned count, unsigned offset,
		  IORole role)
		: Parameter(name, count, offset, role, transform_conversions<T, U>(transform))
	{
	}
	// Device integers presented as texts.
	template <class V = U, std::enable_if_t<std::is_same<V, std::string>::value, int> = 0>
	Parameter(const std::string& name, LookupTable<T> lookup, unsigned count, unsigned offset,
		  IORole role)
		: Parameter(name, count, offset, role, lookup_conversions<T>(std::move(lookup)))
	{
	}
	// Views the same elements as other (without owning them), with the
	// same conversion functions; the bank links start empty.
	Parameter(const Parameter& other);
	~Parameter() override;

	void append_to(HalconCpp::HTuple& tuple) override;
	void from_element(const HalconCpp::HTupleElement& element) override;
	void to_dict(HalconCpp::HDict& dict) override;
	void from_dict(const HalconCpp::HDict& dict) override;
	size_t get(void* dst, size_t start, size_t count) const override;
	Parametric& set(const void* src, size_t start, size_t count) override;
	Parametric* clone() const override;
	Parametric* clone_with(boost::optional<std::string> name, boost::optional<unsigned> offset,
			       boost::optional<unsigned> count, boost::optional<void*> data,
			       boost::optional<IORole> role) const override;
	void to_json(nlohmann::json& out) const override;
	void from_json(const nlohmann::json& in) override;
	void* data() const override { return data_; }
	bool is_setup() const override { return data_ != nullptr; }
	memory_impact layout_at(size_t cursor) const override;
	size_t place(char* base, size_t cursor) override;
	bool get_param(HDevEngineCpp::HDevProcedureCall& call) override;
	void set_param(HDevEngineCpp::HDevProcedureCall& call) override;
	std::ostream& print(std::ostream& os) const override;
	std::string to_string() const override;

	// Element start (count 0 or 1 of them) takes the value through to_raw.
	virtual Parametric& set_scalar(U value, size_t start, size_t count);
	// Element 0 through to_value.
	virtual U get_scalar() const;
	// All values in the container of U.
	virtual Container to_container() const;
	// Element 0 in HALCON form.
	virtual HalconValue halcon_value() const;
	// count stored elements at dst taken from a container (values missing
	// from it as 0, the empty text or an empty value); answers count.
	virtual size_t halcon_container(T* dst, Container src, size_t count);

	// count presented values from element start on (count 0: to the end)
	// into out; answers how many.
	unsigned get_values(U* out, unsigned start, unsigned count) const;

protected:
	Parameter(const std::string& name, unsigned count, unsigned offset, IORole role,
		  Conversions<T, U> conversions);

	size_t element_size() const override { return sizeof(T); }

	// The stored elements read through get, presented.
	std::vector<U> presented_values() const;

	T* data_ = nullptr;
	bool owns_elements_ = false; // object elements constructed here by place
	std::function<U(const T&)> to_value_;
	std::function<T(const U&)> to_raw_;

private:
	void construct_elements(T* at);
	void destroy_elements();
};

#define VISION_EXTERN_PARAMETER(T, U) extern template class Parameter<T, U>;
VISION_PARAMETER_CLASSES(VISION_EXTERN_PARAMETER)
#undef VISION_EXTERN_PARAMETER

#endif

// Nothing of Parameter<char*, char*> comes from the template: it is a class
// of its own, always declared with the template.
#include "string_parameter.h"
