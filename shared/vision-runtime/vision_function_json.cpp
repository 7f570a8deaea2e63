// What the websocket commands show of a vision function and take from the
// configuration tool: the info, brief, input/output and state views, the
// values of a websocket message applied to the banks, and SUI.json, the
// instance's document that belongs to the tool.
#include "vision_function.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "file_replace.h"
#include "vf_files.h"

using nlohmann::json;

namespace {

// The elements of a bank document (null or an array) appended to out.
void append_elements(json& out, const json& document)
{
	// push_back turns a null out into an array on the first element, so out stays null when no
	// document has any; io_json uses this to leave out the iconic members.
	if (!document.is_array())
		return;
	for (const json& element : document)
		out.push_back(element);
}

json document_if_mapped(const ParameterBank& bank)
{
	// A bank whose base() is null yields JSON null without being read, and append_elements then
	// skips it.
	return bank.base() ? bank.to_json() : json();
}

// message["param"][key] without changing the message; null when absent.
const json& param_member(const json& message, const char* key)
{
	// The static null outlives the call, so a reference to it can be returned; the other result
	// points into message and lasts no longer than it.
	static const json none;
	const auto param = message.find("param");
	if (param == message.end() || !param->is_object())
		return none;
	const auto member = param->find(key);
	return member == param->end() ? none : *member;
}

} // namespace

json VisionFunction::info_json(bool full) const
{
	if (!meta_)
		return json();
	json info = {{"name", meta_->instance_name}, {"order", meta_->number}};
	if (full) {
		info["type"] = meta_->type;
		info["shared_path"] = shared_path(*meta_);
		info["instance_path"] = instance_path(*meta_);
		info["config_path"] = config_path(*meta_).string();
	}
	return info;
}

json VisionFunction::brief_json(bool full) const
{
	json brief = info_json(full);
	// An empty merge patch leaves an object as it is but turns the null of a function without
	// description into {}.
	brief.merge_patch(json::object());
	return brief;
}

json VisionFunction::io_json(bool all) const
{
	const std::string n = std::to_string(unsigned(number_));
	json inputs = inputs_->to_json();
	// Clients see one list of inputs although the function keeps two banks; ws_consume_js hands
	// the same values to both in return.
	append_elements(inputs, volatiles_->to_json());
	const json outputs = outputs_->to_json();
	const json params = params_->to_json();
	json iconic;
	if (output_images_)
		append_elements(iconic, output_images_->to_json());

	json view;
	if (all) {
		view["inputs"] = inputs;
		view["outputs"] = outputs;
		view["params"] = params;
		if (!iconic.is_null())
			view["iconic_outputs"] = iconic;
	}
	// Keyed by number: function 3 gives {"3": [...]}, the same key ws_consume_js looks up first.
	view["specific_input"] = {{n, inputs}};
	view["specific_output"] = {{n, outputs}};
	view["specific_param"] = {{n, params}};
	if (!iconic.is_null())
		view["specific_iconic_output"] = {{n, iconic}};
	view["function"] = info_json(false);
	return view;
}

json VisionFunction::state_json() const
{
	json inputs;
	append_elements(inputs, document_if_mapped(*volatiles_));
	append_elements(inputs, document_if_mapped(*inputs_));
	json outputs;
	append_elements(outputs, document_if_mapped(*outputs_));
	return {
		{"constants", document_if_mapped(*constants_)},
		{"params", document_if_mapped(*params_)},
		{"inputs", inputs},
		{"outputs", outputs},
		{"state", to_string(VFStepState(state_))},
		{"features", capabilities_to_string(int(features_))},
		{"function", brief_json(true)},
	};
}

void VisionFunction::ws_consume_js(json& message, bool all)
{
	if (all) {
		inputs_->from_json(param_member(message, "inputs"));
		volatiles_->from_json(param_member(message, "inputs"));
		params_->from_json(param_member(message, "params"));
	}
	// A member named by the function's number, else by its name.
	const auto specific = [&](const char* key, const char* general) -> json {
		const json& selection = param_member(message, key);
		if (!selection.is_object())
			return json(nullptr);
		if (all)
			std::cerr << "VF::ws_consume_js, VF= " << unsigned(number_) << "=>" << name_
				  << " has multiple inputs '" << general << "' and '" << key << "'" << std::endl;
		// With number 3 and name foo, a selection holding both "3" and "foo" yields the entry
		// under "3".
		const auto by_number = selection.find(std::to_string(unsigned(number_)));
		if (by_number != selection.end())
			return *by_number;
		const auto by_name = selection.find(name_);
		return by_name == selection.end() ? json(nullptr) : *by_name;
	};
	const json input = specific("specific_input", "inputs");
	inputs_->from_json(input);
	volatiles_->from_json(input);
	params_->from_json(specific("specific_param", "params"));

	// Only changed parameters are written to the file. The state moves back but not forward: a
	// function at or before peek_pv keeps its place, so init is not skipped. The test relies on
	// the numeric order of VFStepState.
	if (params_->changed()) {
		params_->save();
		// The next steps hand the new parameters to the procedures.
		if (state_ > int32_t(VFStepState::peek_pv))
			state_ = int32_t(VFStepState::peek_pv);
	}
}

json VisionFunction::read_sui(std::size_t max_bytes, std::size_t max_depth) const
{
	const std::string path = sui_path(*this).string();
	boost::system::error_code error;
	const uintmax_t bytes = boost::filesystem::file_size(path, error);
	// A file that cannot be measured, such as a missing one, passes on to the parser, which then
	// fails on the unreadable stream.
	if (!error && bytes > max_bytes)
		throw std::length_error("document too large: more than " + std::to_string(max_bytes) + " bytes");
	std::ifstream in(path);
	// An object or array opened at depth d holds values d + 1 deep.
	const json::parser_callback_t nesting = [max_depth](int depth, json::parse_event_t event, json&) {
		if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
		    std::size_t(depth) >= max_depth)
			throw std::length_error("document too deep: more than " + std::to_string(max_depth) + " levels");
		return true;
	};
	return json::parse(in, nesting);
}

void VisionFunction::write_sui(const json& document) const
{
	const boost::filesystem::path target = sui_path(*this);
	boost::filesystem::path temporary = target;
	// SUI.new lies beside SUI.json, so the rename stays within one directory.
	temporary.replace_extension(".new");
	// Invalid UTF-8 in a string becomes the Unicode replacement character, where the default
	// handler would throw; -1 writes everything on one line.
	const std::string text = document.dump(-1, ' ', false, json::error_handler_t::replace);
	replace_file_through(target.string(), temporary.string(), text.data(), text.size());
}
