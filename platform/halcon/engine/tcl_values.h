// Values between the image library and Tcl: control tuples are Tcl lists of
// integers, reals and texts; iconic objects and handles are opaque tokens
// that name entries of the thread's token table.
#pragma once

#include "HalconCpp.h"

#include <tcl.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace hdevengine_standin {

class Tokens {
public:
	Tcl_Obj* object_token(const HalconCpp::HObject& object);
	Tcl_Obj* handle_token(const HalconCpp::HHandle& handle);
	// Null when the text names no live token of this table.
	const HalconCpp::HObject* object(const char* text) const;
	const HalconCpp::HHandle* handle(const char* text) const;
	void clear();
	size_t size() const { return objects_.size() + handles_.size(); }

private:
	std::unordered_map<uint64_t, HalconCpp::HObject> objects_;
	std::unordered_map<uint64_t, HalconCpp::HHandle> handles_;
	uint64_t next_ = 1;	// never reused, so stale tokens stay unknown
};

// A Tcl value marked as text: it converts back to a string element even
// when it reads as a number.
Tcl_Obj* new_text(const std::string& text);

Tcl_Obj* tuple_to_list(Tokens& tokens, const HalconCpp::HTuple& tuple);
// A Tcl list (or one marked text) as a tuple; sets the interpreter's error
// and answers false for a value that cannot be one.
bool list_to_tuple(Tcl_Interp* interp, Tokens& tokens, Tcl_Obj* value, HalconCpp::HTuple& out);

Tcl_Obj* objects_to_list(Tokens& tokens, const std::vector<HalconCpp::HObject>& objects);
// A Tcl list of object tokens; false with the interpreter's error otherwise.
bool list_to_objects(Tcl_Interp* interp, Tokens& tokens, Tcl_Obj* value,
		     std::vector<HalconCpp::HObject>& out);
// The objects of all entries in one object tuple.
HalconCpp::HObject concat_objects(const std::vector<HalconCpp::HObject>& objects);

} // namespace hdevengine_standin
