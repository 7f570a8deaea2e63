/*
 * Loads a vision function's template XML into a VisionFunctionMeta. The constructor checks the
 * version and type first, then parses the file, reads the general attributes and fills the input
 * and output lists. For an instance, read_constants must run before the ports are read, because
 * their expressions are calculated from the symbols it stores in the calculator. A step that
 * throws leaves no object behind.
 */
#include "vf_meta.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "file_parameter_bank.h"
#include "integer_conversion.h"
#include "vf_files.h"
#include "vf_port_reader.h"

namespace {

const char* const input_variables = "/VisionFunction/Variables/Variable[@Role='Input' or @Role = 'Volatile']";
const char* const output_variables = "/VisionFunction/Variables/Variable[@Role='Output' or @Role = 'CycleTime'"
				     " or @Role = 'Activity' or @Role = 'NetTime' or @Role = 'Status']";

// The stored bytes of a constant as a 32-bit symbol: at most its first four
// bytes, little-endian, zero-extended (never sign-extended); a constant
// without data is 0.
int32_t symbol_value(const Parametric& constant)
{
	const size_t size = constant.extent().size;
	// The zeros stand in for bytes that a shorter constant lacks: the two bytes FE FF give
	// 0x0000FFFE, which is 65534 and not -2.
	unsigned char bytes[4] = {};
	// copy_to is used only when the whole constant fits the buffer; from a longer one just the
	// first four bytes are taken.
	if (size <= sizeof bytes)
		constant.copy_to(bytes);
	else if (const void* data = constant.data())
		std::memcpy(bytes, data, sizeof bytes);
	// Shifting the bytes together makes the result independent of the host's byte order.
	const uint32_t word = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
			      uint32_t(bytes[3]) << 24;
	return narrow_int32(word);
}

} // namespace

std::set<CameraModel> camera_models(const std::string& words)
{
	std::istringstream in(words);
	std::set<CameraModel> models;
	// The set drops repeated words, and empty text gives an empty set.
	for (std::string w; in >> w;)
		models.insert(camera_model_from_string(w));
	return models;
}

VisionFunctionMeta::VisionFunctionMeta(const std::string& type, const std::string& version,
				       const std::string& directory, boost::optional<std::string> instance_name,
				       boost::optional<uint8_t> number)
	: type(type), instance_name(instance_name.value_or("")), number(number.value_or(0)), version(version),
	  directory(directory)
{
	if (!semver.parse(version))
		throw std::runtime_error("could not parse semver in '" + version + "'");

	// The call is made for its exception and the path is dropped: a type that leaves "shared" must
	// be refused before config_path joins it.
	inside(boost::filesystem::path(directory) / "shared", type);
	pugi::xml_document doc;
	// config_path reads directory and type from this object, which the initializer list has
	// already set.
	const pugi::xml_parse_result parsed = doc.load_file(config_path(*this).c_str());
	if (!parsed)
		throw std::runtime_error(parsed.description());

	execution_roi = !doc.select_nodes("/VisionFunction/Capabilities/Capability[@Function='ExecutionRoi']").empty();
	const pugi::xml_node root = doc.child("VisionFunction");
	compatibility = camera_models(root.attribute("Compatibility").as_string(""));
	halcon_prefix = root.attribute("HALCONPrefix").as_string("");

	const pugi::xpath_node_set in = doc.select_nodes(input_variables);
	const pugi::xpath_node_set out = doc.select_nodes(output_variables);
	// These names mean the optional parameters, not the members: a given number 0 or empty name
	// still counts as given. With only one of the two, the plain entries are read.
	if (instance_name && number) {
		read_constants(doc);
		read_vf_ports(inputs, in, calculator, "");
		read_vf_ports(outputs, out, calculator, "");
	} else {
		read_named_ios(inputs, in, "");
		read_named_ios(outputs, out, "");
	}
	reindex_inputs();
	reindex_outputs();
}

VisionFunctionMeta::~VisionFunctionMeta() = default;

void VisionFunctionMeta::read_constants(const pugi::xml_document& doc)
{
	// Without a match, the null node and null attribute pass through this chain and yield the
	// empty string.
	const std::string file =
		doc.select_node("/VisionFunction/Distribution/Instance/Constants[@Type='vision constants']")
			.node()
			.attribute("Name")
			.as_string("");
	const pugi::xpath_node_set described = doc.select_nodes("/VisionFunction/Constants/Constant");
	// A template that names no constants file has none: its constants read
	// as zeros, as those of a missing file do.
	if (file.empty()) {
		const ParameterBank constants("no constants file", described);
		for (const auto& p : constants.params())
			calculator.symbols[p->name()] = 0;
		return;
	}
	const FileParameterBank constants(inside(instance_path(*this), file), described);
	// Port expressions such as NumberElements and Size refer to these symbols by name.
	for (const auto& p : constants.params())
		calculator.symbols[p->name()] = symbol_value(*p);
}
