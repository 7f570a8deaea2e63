/*
 * Moves texts between HALCON, JSON and fixed-capacity strings in memory that place() or
 * clone_with() points data_ at; nothing here allocates or frees that memory. Text from tuples and
 * dictionaries goes through write_string, which cuts it to capacity, while from_json refuses a
 * text that is too long and stores the others through set. Reading as text, tuple or JSON goes
 * through string_at, which stays within one element. Storage must be attached before values move;
 * to_json passes on a null value without it.
 */
#include "string_parameter.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "value_json.h"

namespace {

// Called while the base class is being constructed, before max_length_ is initialised, so it works
// from the argument. The extra byte holds the NUL: a capacity of 8 gives 9 bytes.
size_t checked_element_size(const std::string& name, unsigned max_length)
{
	if (max_length == UINT32_MAX)
		throw std::invalid_argument("OCTET parameter '" + name + "': capacity " +
					    std::to_string(max_length) + " leaves no room for its NUL");
	return size_t(max_length) + 1;
}

std::logic_error not_setup()
{
	return std::logic_error("Parameter not setup yet!");
}

} // namespace

Parameter<char*, char*>::Parameter(const std::string& name, unsigned offset, unsigned count,
				   unsigned max_length)
	: BlockParameter(name, offset, count, IORole::None, checked_element_size(name, max_length)),
	  max_length_(max_length)
{
}

// The copy points at the same storage as other, so a write through one shows in both.
Parameter<char*, char*>::Parameter(const Parameter& other)
	: BlockParameter(other), max_length_(other.max_length_), data_(other.data_)
{
}

std::string Parameter<char*, char*>::string_at(size_t i) const
{
	// With 5-byte elements string 2 starts at byte 10, and strnlen looks at bytes 10 to 14 only,
	// even when none of them is NUL.
	const char* s = data_ + i * element_size();
	return std::string(s, strnlen(s, element_size()));
}

void Parameter<char*, char*>::write_string(size_t i, const char* text, size_t length)
{
	char* s = data_ + i * element_size();
	// Longer text is cut without an error: a capacity of 4 keeps "abcd" of "abcdef". As n is at
	// most max_length_, the memset below has at least one byte to clear; it ends the string and
	// wipes what a longer old text left.
	const size_t n = std::min<size_t>(length, max_length_);
	std::memcpy(s, text, n);
	std::memset(s + n, 0, element_size() - n);
}

size_t Parameter<char*, char*>::get(void* dst, size_t start, size_t count) const
{
	if (!is_setup())
		throw not_setup();
	check_window("get", true, start, count);
	// An empty window skips the copy, so dst may then be null.
	if (count)
		std::memmove(dst, data_ + start * element_size(), count * element_size());
	return count;
}

Parametric& Parameter<char*, char*>::set(const void* src, size_t start, size_t count)
{
	if (!is_setup())
		throw not_setup();
	check_window("set", true, start, count);
	if (count) {
		// src must hold whole elements at the same stride. Its bytes may fill an element
		// completely, so the last byte of each is overwritten: with 5-byte elements and count 2,
		// bytes 4 and 9 from first.
		char* first = data_ + start * element_size();
		std::memmove(first, src, count * element_size());
		for (size_t i = 1; i <= count; ++i)
			first[i * element_size() - 1] = '\0';
	}
	return *this;
}

void Parameter<char*, char*>::from_element(const HalconCpp::HTupleElement& element)
{
	const HalconCpp::Hlong* index = element.Index();
	if (!index || *index < 0)
		throw std::logic_error("Parameter<char*, char*>::from_element(): element without a position");
	if (!is_setup())
		throw not_setup();
	// A single string takes an element of whatever position, so of a longer tuple the last one
	// remains. With 3 strings, position 3 is dropped without an error.
	const size_t target = count() == 1 ? 0 : size_t(*index);
	if (target >= count())
		return;
	const HalconCpp::HString text = element.S();
	write_string(target, text.TextA(), text.Length());
}

std::string Parameter<char*, char*>::to_string() const
{
	if (!is_setup())
		throw not_setup();
	std::ostringstream os;
	if (count() > 1)
		os << "[";
	for (size_t i = 0; i < count(); ++i) {
		if (i > 0)
			os << ", ";
		os << string_at(i);
	}
	if (count() > 1)
		os << "]";
	return os.str();
}

HalconCpp::HString Parameter<char*, char*>::halcon_value() const
{
	if (!is_setup())
		throw not_setup();
	check_window("get", true, 0, 1);
	return HalconCpp::HString(string_at(0));
}

HalconCpp::HTuple Parameter<char*, char*>::to_container() const
{
	HalconCpp::HTuple tuple;
	// append_to is non-const in the interface but only reads here, so the cast lets a const
	// parameter share it without being changed.
	const_cast<Parameter*>(this)->append_to(tuple);
	return tuple;
}

void Parameter<char*, char*>::append_to(HalconCpp::HTuple& tuple)
{
	if (!is_setup())
		throw std::logic_error("Parameter::get(): Parameter not setup yet!");
	for (size_t i = 0; i < count(); ++i)
		tuple.Append(HalconCpp::HTuple(HalconCpp::HString(string_at(i).c_str())));
}

size_t Parameter<char*, char*>::halcon_container(char* dst, HalconCpp::HTuple src, size_t requested)
{
	if (requested > count())
		throw std::logic_error("Parameter<char*, char*>::halcon_container(): " +
				       std::to_string(requested) + " strings requested of " +
				       std::to_string(count()));
	if (!is_setup() || (requested && !dst))
		throw not_setup();
	// The whole tuple goes into the parameter's own strings first, even when requested is smaller
	// or 0; strings with no matching element keep their old text.
	for (HalconCpp::Hlong i = 0; i < src.Length(); ++i)
		from_element(src[i]);
	if (dst != data_ && requested)
		std::memmove(dst, data_, requested * element_size());
	return requested;
}

void Parameter<char*, char*>::to_dict(HalconCpp::HDict& dict)
{
	// Only string 0 travels through a dictionary; from_dict likewise leaves the further strings of
	// an array as they were.
	dict.SetDictTuple(name().c_str(), HalconCpp::HTuple(halcon_value()));
}

void Parameter<char*, char*>::from_dict(const HalconCpp::HDict& dict)
{
	if (!is_setup())
		throw not_setup();
	const HalconCpp::HTuple tuple = dict.GetDictTuple(name().c_str());
	const HalconCpp::HString text = tuple[0].S();
	if (count() == 0)
		throw std::logic_error("Parameter<char*, char*>::from_dict(): no string to write");
	write_string(0, text.TextA(), text.Length());
}

bool Parameter<char*, char*>::get_param(HDevEngineCpp::HDevProcedureCall& call)
{
	if (!is_setup())
		throw not_setup();
	HalconCpp::HTuple tuple;
	call.GetOutputCtrlParamTuple(name().c_str(), &tuple);
	// With data_ as destination, halcon_container has no final copy to make.
	halcon_container(data_, tuple, count());
	return true;
}

void Parameter<char*, char*>::set_param(HDevEngineCpp::HDevProcedureCall& call)
{
	// Built before the name is looked at, so a parameter without storage throws even when its name
	// is empty and nothing would be passed.
	const HalconCpp::HTuple strings = to_container();
	if (!name().empty())
		call.SetInputCtrlParamTuple(name().c_str(), strings);
}

void Parameter<char*, char*>::to_json(nlohmann::json& out) const
{
	nlohmann::json value;
	if (is_setup()) {
		// One string becomes a bare JSON string, another count an array (empty for 0); from_json
		// reads the same shapes.
		if (count() == 1) {
			value = string_at(0);
		} else {
			value = nlohmann::json::array();
			for (size_t i = 0; i < count(); ++i)
				value.push_back(string_at(i));
		}
	}
	append_member(out, name(), std::move(value));
}

void Parameter<char*, char*>::from_json(const nlohmann::json& in)
{
	const nlohmann::json* member = member_to_read(in, name(), count());
	if (!member)
		return;
	// Every string is checked before the first is written.
	std::vector<char> slots(size_t(count()) * element_size(), '\0');
	for (size_t i = 0; i < count(); ++i) {
		const nlohmann::json& element = count() == 1 ? *member : (*member)[i];
		// Too long a text is an error here, not cut. With a capacity of 4, "abcd" fits and its
		// fifth byte stays NUL from the zeroed buffer, while "abcde" throws with the storage still
		// unchanged.
		const std::string text = element.get<std::string>();
		if (text.size() > max_length_)
			throw std::runtime_error("invalid js string setting; string is " +
						 std::to_string(text.size()) + ", yet allowed are at most " +
						 std::to_string(max_length_));
		std::memcpy(slots.data() + i * element_size(), text.data(), text.size());
	}
	if (!is_setup())
		throw not_setup();
	for (size_t i = 0; i < count(); ++i)
		set(slots.data() + i * element_size(), i, 1);
}

Parametric* Parameter<char*, char*>::clone() const
{
	auto* copy = new Parameter(*this);
	// The copy constructor took over the pointer; clearing it leaves the clone not set up until it
	// gets storage of its own.
	copy->data_ = nullptr;
	return copy;
}

Parametric* Parameter<char*, char*>::clone_with(boost::optional<std::string> name,
						boost::optional<unsigned> offset,
						boost::optional<unsigned> count,
						boost::optional<void*> data,
						boost::optional<IORole> role) const
{
	// The unique_ptr frees the copy if override_with throws. Without data the copy keeps sharing
	// this parameter's storage; a null pointer in data leaves it not set up.
	auto copy = std::make_unique<Parameter>(*this);
	copy->override_with(name, offset, count, role);
	if (data)
		copy->data_ = static_cast<char*>(*data);
	return copy.release();
}

memory_impact Parameter<char*, char*>::layout_at(size_t cursor) const
{
	return checked_extent(offset_for(cursor, 1), element_size());
}

size_t Parameter<char*, char*>::place(char* base, size_t cursor)
{
	// Computed before a member changes, so an exception here leaves offset and pointer as they
	// were. A null base still fixes the offset but detaches the storage.
	const memory_impact at = layout_at(cursor);
	take_offset(at.offset);
	data_ = base ? base + at.offset : nullptr;
	return at.end();
}

std::ostream& Parameter<char*, char*>::print(std::ostream& os) const
{
	return print_block(os, "OCTET ");
}
