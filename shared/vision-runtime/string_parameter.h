// Parameter<char*, char*>: an array of fixed-capacity C strings in a block,
// as the I/O descriptions declare them with the fieldbus type OCTET[n]: each
// element is max_length + 1 bytes (n) holding a text of at most max_length
// characters. Every write leaves an element's last byte NUL; an element
// without a NUL (written by the FPGA) is read as its whole bytes and never
// beyond. Stored and presented forms are the same text.
#ifndef VISION_STRING_PARAMETER_H
#define VISION_STRING_PARAMETER_H

#include <string>

#include "parameter.h"

template <>
class Parameter<char*, char*> : public BlockParameter {
public:
	// A capacity of 4294967295 (an OCTET[0] read as n - 1) and an array of
	// more than 4294967295 bytes are refused (std::invalid_argument).
	Parameter(const std::string& name, unsigned offset, unsigned count, unsigned max_length);
	Parameter(const Parameter& other);

	void append_to(HalconCpp::HTuple& tuple) override;
	// The element's text into the string its position selects (string 0
	// when there is one string); a position past the array is ignored.
	void from_element(const HalconCpp::HTupleElement& element) override;
	void to_dict(HalconCpp::HDict& dict) override;
	void from_dict(const HalconCpp::HDict& dict) override;
	// count strings, not bytes: get answers count.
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

	// "[a, b]"; one string alone.
	std::string to_string() const override;
	// String 0.
	virtual HalconCpp::HString halcon_value() const;
	// One string element per string.
	virtual HalconCpp::HTuple to_container() const;
	// The tuple's elements into the strings (from_element), then
	// requested strings copied from the parameter's to dst (nothing to copy
	// when dst is the parameter's own storage); answers requested.
	virtual size_t halcon_container(char* dst, HalconCpp::HTuple src, size_t requested);

	unsigned max_length() const { return max_length_; }

protected:
	size_t element_size() const override { return size_t(max_length_) + 1; }

private:
	// String i: its bytes up to the first NUL, within its element.
	std::string string_at(size_t i) const;
	// String i takes text: at most max_length characters, NUL-padded.
	void write_string(size_t i, const char* text, size_t length);

	unsigned max_length_;
	char* data_ = nullptr;
};

#endif
