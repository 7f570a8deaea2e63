#include "plk_types.h"

#include <cctype>
#include <stdexcept>

bool is_octet_type(const std::string& plk)
{
	return plk.size() >= 6 && plk.compare(0, 5, "OCTET") == 0;
}

// The camera's unsigned long is 32 bits wide: its std::stoul fails beyond
// 4294967295 where a 64-bit host's would not, so the limit is checked here.
int64_t octet_length_number(const std::string& plk)
{
	const std::string digits = plk.size() > 6 ? plk.substr(6) : std::string();
	unsigned long long n;
	try {
		n = std::stoull(digits);
	} catch (const std::invalid_argument&) {
		throw std::invalid_argument("stoul");
	} catch (const std::out_of_range&) {
		throw std::out_of_range("stoul");
	}
	size_t i = 0;
	while (i < digits.size() && std::isspace(static_cast<unsigned char>(digits[i])))
		++i;
	if (digits[i] == '-')
		return n == 0 ? 0 : -1;
	if (n > UINT32_MAX)
		throw std::out_of_range("stoul");
	return static_cast<int64_t>(n);
}

std::string octet_length_expression(const std::string& plk)
{
	const size_t close = plk.rfind(']');
	if (close == std::string::npos)
		throw std::runtime_error("invalid plk type : \"" + plk + "\" lacks closing ']'");
	return close > 6 ? plk.substr(6, close - 6) : std::string();
}
