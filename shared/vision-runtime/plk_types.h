// The two type attributes of a Variable element: PLK, the fieldbus type
// that fixes how a value is stored in its block (the stored type T), and
// Native, the type in which the runtime presents it (the presented type U).
//   PLK:    USINT, BOOL (8-bit unsigned), SINT, UINT, INT, UDINT, DINT,
//           OCTET[n] (a text of n bytes, at most n - 1 characters)
//   Native: uint8_t, uint16_t, uint32_t, int8_t, int16_t, int32_t, double,
//           string
// Names match exactly and case-sensitively. The readers of port lists and
// of parameter lists share these tables and keep their own error texts.
#ifndef VISION_PLK_TYPES_H
#define VISION_PLK_TYPES_H

#include <cstdint>
#include <string>

template <class T>
struct TypeTag {
	using type = T;
};

// Calls f(TypeTag<T>()) with the stored type of one of the seven integer
// PLK names; false (f not called) for any other text.
template <class F>
bool visit_plk_integer(const std::string& plk, F&& f)
{
	if (plk == "USINT" || plk == "BOOL")
		f(TypeTag<unsigned char>());
	else if (plk == "SINT")
		f(TypeTag<signed char>());
	else if (plk == "UINT")
		f(TypeTag<unsigned short>());
	else if (plk == "INT")
		f(TypeTag<short>());
	else if (plk == "UDINT")
		f(TypeTag<unsigned int>());
	else if (plk == "DINT")
		f(TypeTag<int>());
	else
		return false;
	return true;
}

// Calls f(TypeTag<U>()) with the presented type of a Native name; false
// for any other text.
template <class F>
bool visit_native(const std::string& native, F&& f)
{
	if (native == "uint8_t")
		f(TypeTag<unsigned char>());
	else if (native == "int8_t")
		f(TypeTag<signed char>());
	else if (native == "uint16_t")
		f(TypeTag<unsigned short>());
	else if (native == "int16_t")
		f(TypeTag<short>());
	else if (native == "uint32_t")
		f(TypeTag<unsigned int>());
	else if (native == "int32_t")
		f(TypeTag<int>());
	else if (native == "double")
		f(TypeTag<double>());
	else if (native == "string")
		f(TypeTag<std::string>());
	else
		return false;
	return true;
}

// The OCTET form: at least six characters, the first five "OCTET"; the
// sixth (the opening bracket) is not examined.
bool is_octet_type(const std::string& plk);

// n of an OCTET text as a plain decimal number from the seventh character
// on (leading blanks skipped, digits up to the first non-digit):
// std::invalid_argument "stoul" without digits, std::out_of_range "stoul"
// beyond 32 bits, as on the camera. A leading minus sign is kept as a
// negative length for the caller to refuse.
int64_t octet_length_number(const std::string& plk);

// The length expression of an OCTET text: the characters from the seventh
// up to the last "]"; without "]" std::runtime_error
// "invalid plk type : \"" + plk + "\" lacks closing ']'".
std::string octet_length_expression(const std::string& plk);

#endif
