// VisionFunctionMeta: the description of a vision-function type or
// instance, read from shared/<Type>/template-config.xml of the program
// directory.
// - A type description (no instance name or number) knows the type's
//   procedure prefix, capability, compatibility and the names and roles of
//   its inputs and outputs (plain NamedIO entries).
// - An instance description also reads the instance's vision constants
//   from its constants file, makes them the symbols of its calculator and
//   reads the full ports, whose counts, text lengths and sizes are
//   expressions over the constants.
// Copies share the port objects and copy the calculator's symbols.
#ifndef VISION_VF_META_H
#define VISION_VF_META_H

#include <cstdint>
#include <set>
#include <string>

#include <boost/optional.hpp>

#include "calculator.h"
#include "has_io.h"
#include "parsed_semver.h"
#include "runtime_enums.h"

class VisionFunctionMeta : public HasIO {
public:
	// Errors: "could not parse semver in '<version>'", the XML library's
	// description of a missing or malformed template, "unexpected
	// CameraModel string '<word>'!", a Type or constants file name that
	// leaves its directory, and the errors of the constants bank, the
	// port readers and the calculator.
	VisionFunctionMeta(const std::string& type, const std::string& version, const std::string& directory,
			   boost::optional<std::string> instance_name = boost::none,
			   boost::optional<uint8_t> number = boost::none);
	VisionFunctionMeta(const VisionFunctionMeta& other) = default;
	~VisionFunctionMeta() override;

	std::string type;
	std::string instance_name;
	uint8_t number = 0;
	std::string version;
	ParsedSemver semver;
	bool execution_roi = false;
	std::string directory;
	std::set<CameraModel> compatibility;
	std::string halcon_prefix;
	Calculator calculator;

private:
	void read_constants(const pugi::xml_document& doc);
};

// The camera models named by a Compatibility attribute (words separated by
// white space).
std::set<CameraModel> camera_models(const std::string& words);

#endif
