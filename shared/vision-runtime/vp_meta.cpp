/*
 * Builds the description of a vision program from its two XML files. The constructor reads ports,
 * then functions, then wirings, because assignments look up variables by the index made with the
 * ports. Once all wirings are in place they are resolved, usage is checked, and they are validated
 * in dependency-aware order supplied by validation_order. Promotion comes last, on the final
 * ports. A port's number tells whether it is connected: 0 means it is not. A problem that is not
 * merely logged ends construction by an exception.
 */
#include "vp_meta.h"

#include <iostream>
#include <sstream>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "fpga_data.h"
#include "vf_files.h"
#include "vp_port_reader.h"

namespace fs = boost::filesystem;

namespace {

// Loads one of the two program files; a missing file is refused with
// "<what> <path> does not exist", a malformed one with the XML library's
// description.
void load(pugi::xml_document& doc, const fs::path& path, const char* what)
{
	// Tested apart from the parse so that the message can name the kind of file and its path.
	if (!fs::exists(path))
		throw std::runtime_error(std::string(what) + " " + path.string() + " does not exist");
	const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
	if (!parsed)
		throw std::runtime_error(parsed.description());
}

std::string text_of(const NamedIO& entry)
{
	std::ostringstream os;
	os << entry;
	return os.str();
}

// Ports of the input block lie in its port-input section (DataId 2), whose
// size is fixed: one beyond it is refused now rather than at binding.
void check_input_section(const HasIO::NameList& list)
{
	for (const auto& entry : list) {
		const auto* port = dynamic_cast<const IOPort*>(entry.get());
		// Entries that are not an IOPort, and ports that lie elsewhere, are not bound by this
		// section's size.
		if (!port || port->origin() != IOOrigin::Inputs)
			continue;
		// Added in 64 bits, so that a huge offset cannot wrap round and pass: 4294967295 plus 2
		// bytes ends at 4294967297 and is refused.
		const uint64_t end = uint64_t(port->offset()) + port->byte_size();
		if (end > DATA_ID_CYCLIC_LEN)
			throw std::runtime_error("variable " + port->name() + ": bytes " +
						 std::to_string(port->offset()) + " to " + std::to_string(end) +
						 " lie outside the " + std::to_string(DATA_ID_CYCLIC_LEN) +
						 "-byte input section");
	}
}

} // namespace

VisionProgramMeta::VisionProgramMeta(const Path& dir) : directory(dir.string())
{
	pugi::xml_document config;
	load(config, dir / "VP-config.xml", "VP config");
	pugi::xml_document wiring_doc;
	load(wiring_doc, dir / "VP-wirings.xml", "VP wiring");

	const pugi::xml_node root = config.child("VisionProgram");
	name = root.attribute("Name").as_string("");
	version = root.attribute("Version").as_string("");
	// A missing or empty version is allowed and leaves semver at its default; any other text must
	// parse.
	if (!version.empty() && !semver.parse(version))
		throw std::runtime_error("could not parse semver in '" + version + "'");
	compatibility = camera_models(root.attribute("Compatibility").as_string(""));
	// Only the exact text "JIT" turns this on; a missing attribute counts as "None".
	jit = std::string(root.attribute("Optimization").as_string("None")) == "JIT";

	read_ports(config);
	read_functions(config);
	read_wirings(wiring_doc);

	// Resolving waits until the vector is complete, and comes before check_usage, which takes
	// number 0 as unconnected.
	for (Wiring& w : wirings)
		w.resolve();
	check_usage();
	for (Wiring* w : validation_order(wirings))
		validate_wiring(*w);
	// check_usage made the same check before validation; this one covers the state that validation
	// leaves, just before the ports are promoted.
	check_connected_inputs();
	promote_all();
}

VisionProgramMeta::~VisionProgramMeta() = default;

void VisionProgramMeta::read_ports(const pugi::xml_document& config)
{
	read_vp_ports(inputs, config.select_nodes("/VisionProgram/Inputs/Variable"), "Input");
	read_vp_ports(outputs, config.select_nodes("/VisionProgram/Outputs/Variable"), "Output");
	read_vp_variables(variables, config.select_nodes("/VisionProgram/Variables/Variable"));
	// read_wirings finds the target of an assignment through the variable index, so the index must
	// exist before it runs.
	reindex_inputs();
	reindex_outputs();
	reindex_variables();
	check_input_section(inputs);
	// The output list is checked too, because a port's Role attribute can differ from the list it
	// stands in.
	check_input_section(outputs);
}

void VisionProgramMeta::read_functions(const pugi::xml_document& config)
{
	// Every type is read, also one no instance uses; of two with one Type
	// the first stays.
	std::map<std::string, std::shared_ptr<VisionFunctionMeta>> types;
	for (const pugi::xpath_node& n : config.select_nodes("/VisionProgram/VisionFunctions/Shared/VisionFunction")) {
		const pugi::xml_node shared = n.node();
		auto type = std::make_shared<VisionFunctionMeta>(shared.attribute("Type").as_string(""),
								 shared.attribute("Version").as_string(""), directory);
		types.emplace(type->type, type);
	}

	for (const pugi::xpath_node& n : config.select_nodes("/VisionProgram/VisionFunctions/Instances/Instance")) {
		const pugi::xml_node instance = n.node();
		const pugi::xpath_node_set files = instance.select_nodes("Constants|Params|Models|Widget|ROI|Objects");
		// An instance whose Type is not among the shared types ends here with std::out_of_range.
		const VisionFunctionMeta& type = *types.at(instance.attribute("Type").as_string(""));
		// A missing ExecutionOrder counts as 0, so two instances without one are refused as
		// duplicates.
		const uint8_t order = static_cast<uint8_t>(instance.attribute("ExecutionOrder").as_uint(0));
		if (functions.count(order))
			throw std::runtime_error("ExecutionOrder " + std::to_string(unsigned(order)) +
						 " used multiple times!");
		// Each instance gets its own description and not the shared type's, since name, order,
		// port numbers and output use differ between instances of one type.
		auto f = std::make_shared<VisionFunctionMeta>(type.type, type.version, directory,
							      std::string(instance.attribute("Name").as_string("")),
							      order);
		check_instance_files(files, *f);
		functions.emplace(order, f);
	}

	// find_function returns the first match, so a second function of the same name could not be
	// reached. Two missing names are both empty and collide as well.
	std::set<std::string> names;
	for (const auto& f : functions)
		if (!names.insert(f.second->instance_name).second)
			throw std::runtime_error("VF Name " + f.second->instance_name + " used multiple times!");
}

void VisionProgramMeta::read_wirings(const pugi::xml_document& wiring_doc)
{
	for (const pugi::xpath_node& n : wiring_doc.select_nodes("/VisionProgramWirings/IOCWirings/Wiring")) {
		const pugi::xml_node w = n.node();
		// Each wiring gets a pointer to this description, one reason why the object must stay
		// where it was built.
		wirings.emplace_back(this, w.attribute("SourceInstance").as_string(""),
				     w.attribute("SourceProperty").as_string(""), w.attribute("SourceType").as_string(""),
				     w.attribute("TargetInstance").as_string(""),
				     w.attribute("TargetProperty").as_string(""), w.attribute("TargetType").as_string(""));
	}
	for (const pugi::xpath_node& n : wiring_doc.select_nodes("/VisionProgramWirings/Assignments/Assignment")) {
		const pugi::xml_node a = n.node();
		const pugi::xml_attribute variable = a.attribute("Variable");
		if (!variable) {
			std::cerr << "Assignment without Variable destination!" << std::endl;
			// An assignment without a target is logged and skipped, while one that names an
			// unknown variable throws at the lookup below.
			continue;
		}
		NamedIO& port = *variables.at(variable_index.at(variable.as_string("")));
		// The values are handed over one by one in document order.
		for (const pugi::xml_node value : a.children("Value"))
			port.set_default(value.text());
	}
}

// Unused program ports are reported; every function input must be wired,
// and a function output is in use when wired or special.
void VisionProgramMeta::check_usage()
{
	// Only ports with the Output role are reported; an unused port of another role in this list
	// passes silently.
	for (const auto& out : outputs)
		if (out->role() == IORole::Output && out->number() == 0)
			std::clog << "output " << *out << " unused!" << std::endl;
	for (const auto& in : inputs)
		if (in->number() == 0)
			std::clog << "input " << *in << " unused!" << std::endl;
	check_connected_inputs();
	for (auto& f : functions)
		for (const auto& out : f.second->outputs)
			f.second->set_output_use(out->name(), out->number() != 0 || out->has_special_role() ? 1 : 0);
}

void VisionProgramMeta::check_connected_inputs() const
{
	for (const auto& f : functions)
		for (const auto& in : f.second->inputs)
			if (in->number() == 0)
				throw std::runtime_error("VF " + f.second->instance_name + "  has unconnected input " +
							 text_of(*in));
}

void VisionProgramMeta::promote_all()
{
	promote_inputs();
	promote_outputs();
	promote_variables();
	for (auto& f : functions) {
		f.second->promote_inputs();
		f.second->promote_outputs();
	}
}

std::shared_ptr<VisionFunctionMeta> VisionProgramMeta::function_by_name(const std::string& name) const
{
	// Both lookups share one search and differ only in how they treat a missing name.
	if (auto f = find_function(name))
		return f;
	throw std::out_of_range("indexing by name " + name + " failed!");
}

std::shared_ptr<VisionFunctionMeta> VisionProgramMeta::find_function(const std::string& name) const
{
	for (const auto& f : functions)
		if (f.second->instance_name == name)
			return f.second;
	return nullptr;
}
