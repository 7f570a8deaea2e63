// ModelParameter<T>: one value of T per model of a vision function's model
// type, held in a vector whose length must stay between a minimum and a
// maximum count (Cardinality otherwise). It is set up from construction on,
// takes no room in a block, reports offset 0 and count 1, and exchanges all
// its values with procedures, dictionaries and documents.
//
// A number of values outside the bounds is refused before anything changes:
// a malformed document or procedure output never empties the models that a
// bank may save.
#ifndef VISION_MODEL_PARAMETER_H
#define VISION_MODEL_PARAMETER_H

#include <string>
#include <vector>

#include "cardinality.h"
#include "parameter.h"

template <class T>
class ModelParameter : public Parameter<T, T> {
public:
	using typename Parameter<T, T>::Container;
	using typename Parameter<T, T>::HalconValue;

	ModelParameter(const std::string& name, unsigned min_count, unsigned max_count);

	void to_dict(HalconCpp::HDict& dict) override;
	void from_dict(const HalconCpp::HDict& dict) override;
	// values[start .. start + count - 1] to the same positions of dst;
	// std::out_of_range at the first missing value. Answers count.
	size_t get(void* dst, size_t start, size_t count) const override;
	// The values become src[0 .. count - 1]; start must be 0.
	Parametric& set(const void* src, size_t start, size_t count) override;
	Parametric* clone() const override;
	void to_json(nlohmann::json& out) const override;
	void from_json(const nlohmann::json& in) override;
	void* data() const override;
	bool is_setup() const override { return true; }
	memory_impact layout_at(size_t cursor) const override { return {cursor, 0}; }
	size_t place(char* base, size_t cursor) override;
	bool get_param(HDevEngineCpp::HDevProcedureCall& call) override;
	void set_param(HDevEngineCpp::HDevProcedureCall& call) override;
	// "ModelParameter ", name, " = ", the values.
	std::ostream& print(std::ostream& os) const override;
	// The values separated by ", ", in brackets when there are several.
	std::string to_string() const override;
	// The values become start + count, value start the given one.
	Parametric& set_scalar(T value, size_t start, size_t count) override;
	// The first value (std::out_of_range without values).
	T get_scalar() const override;
	// All values, in order.
	Container to_container() const override;
	HalconValue halcon_value() const override;
	// Models take procedure outputs through get_param: nothing happens.
	size_t halcon_container(T* dst, Container src, size_t count) override;

	const std::vector<T>& values() const { return values_; }
	unsigned min_count() const { return min_count_; }
	unsigned max_count() const { return max_count_; }

private:
	// Cardinality unless min_count <= n <= max_count.
	void check_count(size_t n) const;
	// The tuple's elements as values.
	std::vector<T> values_of(const HalconCpp::HTuple& tuple) const;

	unsigned min_count_;
	unsigned max_count_;
	std::vector<T> values_;
};

#define VISION_EXTERN_MODEL_PARAMETER(T) extern template class ModelParameter<T>;
VISION_MODEL_PARAMETER_CLASSES(VISION_EXTERN_MODEL_PARAMETER)
#undef VISION_EXTERN_MODEL_PARAMETER

#endif
