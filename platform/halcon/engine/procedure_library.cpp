// Reading procedure library files with pugixml.
#include "procedure_library.h"

#include "command_names.h"

#include <pugixml.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace hdevengine_standin {

namespace {

// Libraries are small text files; anything bigger is not one of ours.
constexpr std::streamsize max_library_bytes = 16 * 1024 * 1024;
// Upper limit used by valid_identifier: a name of 128 characters passes, one of 129 does not.
constexpr size_t max_identifier = 128;

unsigned line_of(const std::string& text, ptrdiff_t offset)
{
	if (offset < 0)
		return 0;
	size_t end = std::min(static_cast<size_t>(offset), text.size());
	return 1 + static_cast<unsigned>(std::count(text.begin(), text.begin() + end, '\n'));
}

// Turns one <procedure> element into a ProcedureDef and checks it on the way; a broken rule ends
// in fail(), which throws, so no half-built definition gets out. It keeps references only, so text
// and path must outlive it. The text has to be the one the nodes were parsed from, since node
// offsets are turned into line numbers by counting in it.
class Reader {
public:
	Reader(const std::string& text, const std::string& path) : text_(text), path_(path) {}

	// A null node is allowed: the message then leaves out the line part.
	[[noreturn]] void fail(const pugi::xml_node& node, const std::string& what) const
	{
		std::ostringstream os;
		os << "procedure library " << path_;
		unsigned line = node ? line_of(text_, node.offset_debug()) : 0;
		if (line)
			os << " line " << line;
		os << ": " << what;
		throw LibraryError(os.str());
	}

	ProcedurePtr procedure(const pugi::xml_node& node) const
	{
		auto def = std::make_shared<ProcedureDef>();
		def->library = path_;
		def->name = node.attribute("name").as_string();
		if (!valid_identifier(def->name))
			fail(node, "invalid procedure name \"" + def->name + "\"");
		if (reserved_command_name(def->name))
			fail(node, "procedure name \"" + def->name + "\" is an operator or Tcl command");

		// One set serves all four kinds of parameter, so an input and an output cannot share a
		// name either.
		std::set<std::string> seen;
		// Without an <interface> the node is null, the loop does not run and the procedure has no
		// parameters.
		pugi::xml_node iface = node.child("interface");
		for (pugi::xml_node p = iface.first_child(); p; p = p.next_sibling()) {
			if (p.type() != pugi::node_element)
				continue;
			std::vector<std::string>* list = parameter_list(*def, p.name());
			if (!list)
				fail(p, std::string("unknown interface element <") + p.name() + ">");
			std::string name = p.attribute("name").as_string();
			if (!valid_identifier(name))
				fail(p, "invalid parameter name \"" + name + "\" in " + def->name);
			if (!seen.insert(name).second)
				fail(p, "parameter \"" + name + "\" declared twice in " + def->name);
			list->push_back(name);
		}

		pugi::xml_node body = node.child("body");
		if (!body)
			fail(node, "procedure " + def->name + " has no <body>");
		bool first = true;
		// The text may come in several pieces, plain and CDATA, which are joined in order. Any
		// other node is refused, so a body that holds elements does not lose part of its script.
		for (pugi::xml_node t = body.first_child(); t; t = t.next_sibling()) {
			if (t.type() != pugi::node_pcdata && t.type() != pugi::node_cdata)
				fail(t, "unexpected markup in the body of " + def->name);
			if (first) {
				def->body_line = line_of(text_, t.offset_debug());
				first = false;
			}
			def->body += t.value();
		}
		// The body usually starts on the line after its opening tag.
		if (!def->body.empty() && def->body[0] == '\n') {
			def->body.erase(0, 1);
			def->body_line++;
		} else if (def->body.compare(0, 2, "\r\n") == 0) {
			def->body.erase(0, 2);
			def->body_line++;
		}
		return def;
	}

private:
	// Answers a pointer into the given definition, so the caller appends straight to the matching
	// list; null marks an element name that is not known.
	static std::vector<std::string>* parameter_list(ProcedureDef& def, const std::string& kind)
	{
		if (kind == "iconic_input")
			return &def.iconic_inputs;
		if (kind == "iconic_output")
			return &def.iconic_outputs;
		if (kind == "control_input")
			return &def.control_inputs;
		if (kind == "control_output")
			return &def.control_outputs;
		return nullptr;
	}

	const std::string& text_;
	const std::string& path_;
};

} // namespace

bool ProcedureDef::declares(const std::string& parameter) const
{
	for (const auto* list : {&iconic_inputs, &iconic_outputs, &control_inputs, &control_outputs})
		if (std::find(list->begin(), list->end(), parameter) != list->end())
			return true;
	return false;
}

bool valid_identifier(const std::string& name)
{
	if (name.empty() || name.size() > max_identifier || name.compare(0, 2, "__") == 0)
		return false;
	// Compares against ASCII ranges, so the locale has no say in what counts as a letter. "_x1"
	// passes; "1x", "a-b" and "__x" do not.
	auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
	if (!alpha(name[0]))
		return false;
	return std::all_of(name.begin(), name.end(),
			   [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

std::shared_ptr<const ProcedureLibrary> parse_procedure_library(const std::string& text,
								 const std::string& path)
{
	Reader reader(text, path);
	pugi::xml_document doc;
	pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
	// No node can be relied on after a syntax error, so the line comes from the parser's own
	// offset instead of going through Reader::fail.
	if (!parsed) {
		std::ostringstream os;
		os << "procedure library " << path << " line " << line_of(text, parsed.offset)
		   << ": " << parsed.description();
		throw LibraryError(os.str());
	}
	pugi::xml_node root = doc.child("procedure_library");
	// Points at the root element that was found instead; in a document without one that node is
	// null and no line is given.
	if (!root)
		reader.fail(doc.document_element(), "root element is not <procedure_library>");

	auto lib = std::make_shared<ProcedureLibrary>();
	lib->path = path;
	std::set<std::string> names;
	for (pugi::xml_node node : root.children("procedure")) {
		ProcedurePtr def = reader.procedure(node);
		// Names have to be unique within this one library; nothing here compares them with other
		// libraries.
		if (!names.insert(def->name).second)
			reader.fail(node, "procedure " + def->name + " defined twice");
		lib->procedures.push_back(std::move(def));
	}
	return lib;
}

std::shared_ptr<const ProcedureLibrary> load_procedure_library(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw LibraryError("procedure library " + path + ": cannot be opened");
	std::string text;
	char chunk[65536];
	// The last read usually comes up short and fails the stream, yet its bytes count, hence the
	// test of gcount. A file of 70000 bytes arrives as 65536 and then 4464, and the next read gets
	// 0 and ends the loop.
	while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
		text.append(chunk, static_cast<size_t>(in.gcount()));
		// Tested after each chunk, so an oversized file is given up at most one chunk past the
		// limit instead of being read to its end.
		if (static_cast<std::streamsize>(text.size()) > max_library_bytes)
			throw LibraryError("procedure library " + path + ": file too large");
	}
	// Reaching the end sets the eof and fail bits as well, so only the bad bit tells a real read
	// error.
	if (in.bad())
		throw LibraryError("procedure library " + path + ": read error");
	return parse_procedure_library(text, path);
}

} // namespace hdevengine_standin
