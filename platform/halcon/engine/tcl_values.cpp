// Conversion of control tuples and iconic objects to and from Tcl values.
#include "tcl_values.h"

#include <cstdlib>
#include <cstring>

namespace hdevengine_standin {

namespace {

// Carries values between the image library and Tcl. Numbers and texts are converted by value,
// while objects and handles are put into a Tokens table and travel as short texts such as
// "hobj:1", which are looked up again on the way back. Texts that come from a tuple carry a type
// mark, so that "12" returns as a text and not as a number. A token can be resolved until its
// table is cleared.
const char object_prefix[] = "hobj:";
const char handle_prefix[] = "hhandle:";

// No internal representation of its own: the type only marks the value.
// Tcl copies the (empty) internal representation when it duplicates it.
const Tcl_ObjType text_type = {"hdev-text", nullptr, nullptr, nullptr, nullptr};

// Tcl answers null for a type name that is not registered, and a plain string value has a null
// type too. That is why the code tests typePtr for null before comparing it with these.
struct TclTypes {
	const Tcl_ObjType* integer = Tcl_GetObjType("int");
	const Tcl_ObjType* wide = Tcl_GetObjType("wideInt");
	const Tcl_ObjType* real = Tcl_GetObjType("double");
	const Tcl_ObjType* list = Tcl_GetObjType("list");
};

const TclTypes& tcl_types()
{
	static const TclTypes types;
	return types;
}

// The whole text has to be the prefix and a decimal number: "hobj:7" looks up 7, while "hobj:" and
// "hobj:7x" give null. The pointer leads into the table and holds until that entry is removed;
// adding entries does not move it.
template <class Map>
const typename Map::mapped_type* find_token(const Map& table, const char* prefix, const char* text)
{
	size_t prefix_len = std::strlen(prefix);
	if (std::strncmp(text, prefix, prefix_len) != 0)
		return nullptr;
	const char* digits = text + prefix_len;
	// strtoull would also take leading blanks or a sign, so the first character has to be a digit.
	if (*digits < '0' || *digits > '9')
		return nullptr;
	char* end = nullptr;
	uint64_t id = std::strtoull(digits, &end, 10);
	if (*end != '\0')
		return nullptr;
	auto it = table.find(id);
	return it == table.end() ? nullptr : &it->second;
}

bool has_digit(const char* s)
{
	return std::strpbrk(s, "0123456789") != nullptr;
}

// One list element as one tuple element: texts stay texts, numbers with a
// numeric value stay numbers, and other words become numbers when they read
// as one, handles when they are handle tokens, and texts otherwise.
bool append_element(Tcl_Interp* interp, Tokens& tokens, Tcl_Obj* obj, HalconCpp::HTuple& out)
{
	const TclTypes& types = tcl_types();
	Tcl_WideInt wide;
	double real;
	// The mark is tested before anything else, since the later steps would turn a text such as
	// "12" into a number.
	if (obj->typePtr == &text_type) {
		out.Append(HalconCpp::HTuple(Tcl_GetString(obj)));
		return true;
	}
	if (obj->typePtr && (obj->typePtr == types.integer || obj->typePtr == types.wide)) {
		if (Tcl_GetWideIntFromObj(interp, obj, &wide) != TCL_OK)
			return false;
		out.Append(HalconCpp::HTuple(static_cast<HalconCpp::Hlong>(wide)));
		return true;
	}
	if (obj->typePtr && obj->typePtr == types.real) {
		Tcl_GetDoubleFromObj(nullptr, obj, &real);
		out.Append(HalconCpp::HTuple(real));
		return true;
	}
	const char* text = Tcl_GetString(obj);
	if (const HalconCpp::HHandle* h = tokens.handle(text)) {
		out.Append(HalconCpp::HTuple(*h));
		return true;
	}
	// Refused with an error, or the token would slip into the tuple as an ordinary text.
	if (tokens.object(text)) {
		Tcl_SetObjResult(interp, Tcl_ObjPrintf("iconic object %s where a control value belongs", text));
		return false;
	}
	// Tcl also reads words such as "Inf" as reals; without a digit they stay texts. Integers are
	// tried first, so "12" becomes an integer, while "1.5" and "1e3" become reals. An integer far
	// too large, such as 100000000000000000000, also ends up as a real. The null interpreter keeps
	// failed attempts from leaving an error message.
	if (has_digit(text)) {
		if (Tcl_GetWideIntFromObj(nullptr, obj, &wide) == TCL_OK) {
			out.Append(HalconCpp::HTuple(static_cast<HalconCpp::Hlong>(wide)));
			return true;
		}
		if (Tcl_GetDoubleFromObj(nullptr, obj, &real) == TCL_OK) {
			out.Append(HalconCpp::HTuple(real));
			return true;
		}
	}
	out.Append(HalconCpp::HTuple(text));
	return true;
}

} // namespace

Tcl_Obj* Tokens::object_token(const HalconCpp::HObject& object)
{
	// Both tables draw from one counter: an object and then a handle get "hobj:1" and "hhandle:2".
	// Storing the same object twice gives two tokens.
	uint64_t id = next_++;
	objects_.emplace(id, object);
	return Tcl_NewStringObj((object_prefix + std::to_string(id)).c_str(), -1);
}

Tcl_Obj* Tokens::handle_token(const HalconCpp::HHandle& handle)
{
	uint64_t id = next_++;
	handles_.emplace(id, handle);
	return Tcl_NewStringObj((handle_prefix + std::to_string(id)).c_str(), -1);
}

const HalconCpp::HObject* Tokens::object(const char* text) const
{
	return find_token(objects_, object_prefix, text);
}

const HalconCpp::HHandle* Tokens::handle(const char* text) const
{
	return find_token(handles_, handle_prefix, text);
}

// Pointers obtained from object() or handle() dangle after this.
void Tokens::clear()
{
	objects_.clear();
	handles_.clear();
}

Tcl_Obj* new_text(const std::string& text)
{
	Tcl_Obj* obj = Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
	// The marker type cannot rebuild a string, so the value must already have one, as
	// Tcl_NewStringObj ensures. Tcl drops the mark when it converts the value to another type, for
	// example to a list.
	obj->typePtr = &text_type;
	return obj;
}

// The list comes back with a reference count of zero, so the caller has to take it over. Each
// handle in the tuple adds a new entry to the token table.
Tcl_Obj* tuple_to_list(Tokens& tokens, const HalconCpp::HTuple& tuple)
{
	Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
	for (const auto& v : tuple.Values()) {
		Tcl_Obj* element;
		if (auto* l = std::get_if<HalconCpp::Hlong>(&v))
			element = Tcl_NewWideIntObj(*l);
		else if (auto* d = std::get_if<double>(&v))
			element = Tcl_NewDoubleObj(*d);
		else if (auto* s = std::get_if<HalconCpp::HString>(&v))
			element = new_text(s->Str());
		else
			element = tokens.handle_token(std::get<HalconCpp::HHandle>(v));
		Tcl_ListObjAppendElement(nullptr, list, element);
	}
	return list;
}

bool list_to_tuple(Tcl_Interp* interp, Tokens& tokens, Tcl_Obj* value, HalconCpp::HTuple& out)
{
	// Cleared before any conversion, so after a failure `out` holds just the elements converted
	// before the bad one.
	out.Clear();
	const TclTypes& types = tcl_types();
	// A marked text or a number is one element even when it holds blanks.
	if (value->typePtr && value->typePtr != types.list)
		if (value->typePtr == &text_type || value->typePtr == types.integer ||
		    value->typePtr == types.wide || value->typePtr == types.real)
			return append_element(interp, tokens, value, out);
	int n;
	Tcl_Obj** elements;
	// A plain string is split by Tcl's list rules here: "1 2.5 abc" gives an integer, a real and a
	// text.
	if (Tcl_ListObjGetElements(interp, value, &n, &elements) != TCL_OK)
		return false;
	for (int i = 0; i < n; i++)
		if (!append_element(interp, tokens, elements[i], out))
			return false;
	return true;
}

Tcl_Obj* objects_to_list(Tokens& tokens, const std::vector<HalconCpp::HObject>& objects)
{
	Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
	// One token per entry, even when an entry is itself a tuple of several objects;
	// list_to_objects brings back the same grouping.
	for (const auto& o : objects)
		Tcl_ListObjAppendElement(nullptr, list, tokens.object_token(o));
	return list;
}

bool list_to_objects(Tcl_Interp* interp, Tokens& tokens, Tcl_Obj* value,
		     std::vector<HalconCpp::HObject>& out)
{
	out.clear();
	int n;
	Tcl_Obj** elements;
	if (Tcl_ListObjGetElements(interp, value, &n, &elements) != TCL_OK)
		return false;
	for (int i = 0; i < n; i++) {
		// A handle token is refused as well, since its prefix differs and the object table does
		// not know it.
		const HalconCpp::HObject* o = tokens.object(Tcl_GetString(elements[i]));
		if (!o) {
			Tcl_SetObjResult(interp, Tcl_ObjPrintf("\"%s\" is no iconic object",
							       Tcl_GetString(elements[i])));
			return false;
		}
		out.push_back(*o);
	}
	return true;
}

HalconCpp::HObject concat_objects(const std::vector<HalconCpp::HObject>& objects)
{
	// Starting from an empty object tuple gives a defined result for no entries. Entries holding 2
	// and 3 objects give one tuple of 5, in the order of the list.
	HalconCpp::HObject all;
	all.GenEmptyObj();
	for (const auto& o : objects)
		all = all.ConcatObj(o);
	return all;
}

} // namespace hdevengine_standin
