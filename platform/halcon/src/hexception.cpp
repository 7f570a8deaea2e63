/*
 * Implements the library's exception, which carries a procedure name, message, code and optional
 * user tuple, and the raise() helper that throws it.
 */
#include "halconcpp/HTuple.h"

#include "error.h"

namespace HalconCpp {

HException::HException(const char* proc, const char* message, Hlong code)
	: proc_(proc ? proc : ""), message_(message ? message : ""), code_(code)
{
}

HException::HException(const char* proc, const char* message, Hlong code, const HTuple& user)
	: HException(proc, message, code)
{
	user_ = std::make_unique<HTuple>(user);
}

// The user tuple is held by a unique_ptr, so each copy of the exception gets its own.
HException::HException(const HException& o)
	: proc_(o.proc_), message_(o.message_), code_(o.code_),
	  user_(o.user_ ? std::make_unique<HTuple>(*o.user_) : nullptr)
{
}

HException& HException::operator=(const HException& o)
{
	if (this != &o) {
		proc_ = o.proc_;
		message_ = o.message_;
		code_ = o.code_;
		user_ = o.user_ ? std::make_unique<HTuple>(*o.user_) : nullptr;
	}
	return *this;
}

// Defined here because deleting user_ needs the complete HTuple type.
HException::~HException() = default;

HTuple HException::UserData() const
{
	// Without user data the caller gets an empty tuple.
	return user_ ? *user_ : HTuple();
}

void HException::UserData(HTuple* data) const
{
	if (data)
		*data = UserData();
}

namespace detail {

void raise(const char* proc, const std::string& message, Hlong code)
{
	throw HException(proc, message.c_str(), code);
}

} // namespace detail

} // namespace HalconCpp
