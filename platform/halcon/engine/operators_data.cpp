// Dictionary, serialization and global-variable operators.
#include "operators.h"

#include "engine_state.h"

namespace hdevengine_standin {

using namespace HalconCpp;

namespace {

// Adds the table rows for dictionaries, serialized items and global variables. A row lists the
// name, iconic inputs, iconic outputs, control inputs and control outputs, followed by the
// function to run. That function finds its arguments by position in those lists, so the order of
// names and the indexes must change together. Handles go through dict_arg() or item_arg(), which
// refuse anything but a single handle and name the operator in the error.
HDict dict_arg(const char* op, const HTuple& value)
{
	return HDict(handle_arg(op, "DictHandle", value));
}

// The check only makes sure there is one handle, not which class it belongs to.
HSerializedItem item_arg(const char* op, const HTuple& value)
{
	return HSerializedItem(handle_arg(op, "SerializedItemHandle", value));
}

} // namespace

void add_data_operators(std::vector<OperatorDef>& t)
{
	// The tuple holds the handle, which keeps the new dictionary alive after the temporary HDict
	// is gone.
	t.push_back({"create_dict", {}, {}, {}, {"DictHandle"},
		     [](OperatorArgs& a) { a.control_out[0] = HTuple(HDict()); }});
	t.push_back({"copy_dict", {}, {}, {"DictHandle", "GenParamName", "GenParamValue"},
		     {"CopiedDictHandle"}, [](OperatorArgs& a) {
			     a.control_out[0] = HTuple(dict_arg("copy_dict", a.control_in[0]).CopyDict());
		     }});
	t.push_back({"set_dict_tuple", {}, {}, {"DictHandle", "Key", "Tuple"}, {}, [](OperatorArgs& a) {
			     // Has no output: the dictionary is changed in place, so others holding the same
			     // handle see the new entry.
			     dict_arg("set_dict_tuple", a.control_in[0])
				     .SetDictTuple(a.control_in[1], a.control_in[2]);
		     }});
	t.push_back({"get_dict_tuple", {}, {}, {"DictHandle", "Key"}, {"Tuple"}, [](OperatorArgs& a) {
			     a.control_out[0] =
				     dict_arg("get_dict_tuple", a.control_in[0]).GetDictTuple(a.control_in[1]);
		     }});
	t.push_back({"set_dict_object", {"Object"}, {}, {"DictHandle", "Key"}, {}, [](OperatorArgs& a) {
			     dict_arg("set_dict_object", a.control_in[0])
				     .SetDictObject(a.iconic_in[0], a.control_in[1]);
		     }});
	t.push_back({"get_dict_object", {}, {"Object"}, {"DictHandle", "Key"}, {}, [](OperatorArgs& a) {
			     // The output variable comes before the control inputs in the call:
			     // get_dict_object Object DictHandle Key.
			     a.iconic_out[0] =
				     dict_arg("get_dict_object", a.control_in[0]).GetDictObject(a.control_in[1]);
		     }});
	t.push_back({"get_dict_param", {}, {}, {"DictHandle", "GenParamName", "Key"}, {"GenParamValue"},
		     [](OperatorArgs& a) {
			     const char* op = "get_dict_param";
			     // The string from text_arg() is a temporary that lives until the end of this full
			     // expression, so its c_str() stays valid during the call.
			     a.control_out[0] = dict_arg(op, a.control_in[0])
							.GetDictParam(text_arg(op, "GenParamName",
									       a.control_in[1]).c_str(),
								      a.control_in[2]);
		     }});
	t.push_back({"remove_dict_key", {}, {}, {"DictHandle", "Key"}, {}, [](OperatorArgs& a) {
			     dict_arg("remove_dict_key", a.control_in[0]).RemoveDictKey(a.control_in[1]);
		     }});

	t.push_back({"serialize_tuple", {}, {}, {"Tuple"}, {"SerializedItemHandle"},
		     [](OperatorArgs& a) { a.control_out[0] = HTuple(a.control_in[0].SerializeTuple()); }});
	t.push_back({"deserialize_tuple", {}, {}, {"SerializedItemHandle"}, {"Tuple"},
		     [](OperatorArgs& a) {
			     // Fills the result slot directly, as DeserializeTuple() writes into the tuple it
			     // is called on.
			     a.control_out[0].DeserializeTuple(item_arg("deserialize_tuple", a.control_in[0]));
		     }});
	t.push_back({"serialize_region", {"Region"}, {}, {}, {"SerializedItemHandle"},
		     [](OperatorArgs& a) {
			     // Serializing as a region needs the HRegion class, so the generic object is
			     // converted first.
			     a.control_out[0] = HTuple(HRegion(a.iconic_in[0]).SerializeRegion());
		     }});
	t.push_back({"deserialize_region", {}, {"Region"}, {"SerializedItemHandle"}, {},
		     [](OperatorArgs& a) {
			     HRegion r;
			     r.DeserializeRegion(item_arg("deserialize_region", a.control_in[0]));
			     // The slot is a plain HObject, which takes the region as a generic object for the
			     // dispatcher to make a token of.
			     a.iconic_out[0] = r;
		     }});
	t.push_back({"serialize_object", {"Object"}, {}, {}, {"SerializedItemHandle"},
		     [](OperatorArgs& a) { a.control_out[0] = HTuple(a.iconic_in[0].SerializeObject()); }});
	t.push_back({"deserialize_object", {}, {"Object"}, {"SerializedItemHandle"}, {},
		     [](OperatorArgs& a) {
			     HObject o;
			     o.DeserializeObject(item_arg("deserialize_object", a.control_in[0]));
			     a.iconic_out[0] = o;
		     }});

	// Global control variables are the engine's, shared by all threads;
	// the runtime reads "gErrorString" after a stage reported an error.
	t.push_back({"set_global_ctrl_var", {}, {}, {"Name", "Value"}, {}, [](OperatorArgs& a) {
			     // The name must be a single text; the value is passed on unchecked, so a tuple of
			     // any length or type can be stored.
			     EngineState::instance().set_global(
				     text_arg("set_global_ctrl_var", "Name", a.control_in[0]),
				     a.control_in[1]);
		     }});
	t.push_back({"get_global_ctrl_var", {}, {}, {"Name"}, {"Value"}, [](OperatorArgs& a) {
			     const char* op = "get_global_ctrl_var";
			     std::string name = text_arg(op, "Name", a.control_in[0]);
			     try {
				     a.control_out[0] = EngineState::instance().global(name);
			     } catch (const std::out_of_range&) {
				     // Translated so that the body's error carries the key error code. Left as a
				     // standard exception, it would reach the dispatcher's general handler and be
				     // reported with code 0.
				     throw HException(op, ("no global variable " + name).c_str(), H_ERR_KEY);
			     }
		     }});
}

} // namespace hdevengine_standin
