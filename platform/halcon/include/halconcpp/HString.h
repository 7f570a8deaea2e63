// HString: the library's text value.
#ifndef HALCONCPP_HSTRING_H
#define HALCONCPP_HSTRING_H

#include <cstddef>
#include <ostream>
#include <string>


namespace HalconCpp {

class HString {
public:
	HString() = default;
	HString(const char* text);                  // null gives the empty text
	HString(const char* bytes, std::size_t max); // up to max bytes, stops at NUL
	HString(const std::string& text);           // stops at the first NUL

	const char* TextA() const { return s_.c_str(); }
	const char* Text() const { return s_.c_str(); }
	operator const char*() const { return s_.c_str(); }
	std::size_t Length() const { return s_.size(); }
	bool IsEmpty() const { return s_.empty(); }
	const std::string& Str() const { return s_; }

	bool operator==(const HString& o) const { return s_ == o.s_; }
	bool operator!=(const HString& o) const { return s_ != o.s_; }
	bool operator==(const char* o) const { return s_ == (o ? o : ""); }
	bool operator!=(const char* o) const { return !(*this == o); }
	bool operator<(const HString& o) const { return s_ < o.s_; }
	HString operator+(const HString& o) const { return HString(s_ + o.s_); }

private:
	std::string s_;
};

// Mixing with std::string and streams (the implicit const char* alone does
// not reach std::string's operator templates).
inline std::string operator+(const std::string& a, const HString& b) { return a + b.Str(); }
inline std::string operator+(const HString& a, const std::string& b) { return a.Str() + b; }
inline std::ostream& operator<<(std::ostream& os, const HString& s) { return os << s.Str(); }

} // namespace HalconCpp

#endif
