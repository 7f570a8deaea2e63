// Hlong and the library's exception type.
#ifndef HALCONCPP_HEXCEPTION_H
#define HALCONCPP_HEXCEPTION_H

#include <memory>
#include <string>

#include "halconcpp/HString.h"

namespace HalconCpp {

// The platform's native integer: control-tuple integers, sizes, indexes.
typedef long Hlong;

class HTuple;

// Error codes raised by this library (its own numbering).
constexpr Hlong H_ERR_INDEX = 9001;  // index or position out of range
constexpr Hlong H_ERR_TYPE = 9002;   // element or object of another type
constexpr Hlong H_ERR_VALUE = 9003;  // parameter value not accepted
constexpr Hlong H_ERR_COUNT = 9004;  // wrong number of objects or values
constexpr Hlong H_ERR_KEY = 9005;    // dictionary key or object key not known
constexpr Hlong H_ERR_FORMAT = 9006; // serialized bytes or file truncated or corrupt
constexpr Hlong H_ERR_FILE = 9007;   // file cannot be opened, read or written
constexpr Hlong H_ERR_HANDLE = 9008; // uninitialised handle or handle of another kind

// The library's error. Deliberately not derived from std::exception: the
// runtime keeps library errors and its own errors in separate catch families.
class HException {
public:
	HException(const char* proc_name, const char* message, Hlong code);
	HException(const char* proc_name, const char* message, Hlong code,
		   const HTuple& user_data);
	HException(const HException&);
	HException& operator=(const HException&);
	~HException();

	// Operator that failed, e.g. "get_dict_tuple".
	HString ProcName() const { return HString(proc_); }
	HString ErrorMessage() const { return HString(message_); }
	// Alias kept for callers that ask for the text.
	HString ErrorText() const { return HString(message_); }
	Hlong ErrorCode() const { return code_; }
	HTuple UserData() const;
	void UserData(HTuple* data) const;

private:
	std::string proc_;
	std::string message_;
	Hlong code_;
	std::unique_ptr<HTuple> user_;
};

} // namespace HalconCpp

#endif
