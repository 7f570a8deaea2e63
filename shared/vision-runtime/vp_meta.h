// VisionProgramMeta: the description of a whole vision-program directory,
// built in one constructor call from VP-config.xml (name, version, camera
// models, optimisation, the program's input, output and variable ports,
// the function types and instances) and VP-wirings.xml (wirings and
// assignments to variables). It reads every function type and instance,
// checks the instance files, resolves, orders and validates the wirings and
// ends with port lists that hold independent copies of the final ports.
// Every failure leaves the constructor by an exception. Read-only after
// construction; not copyable (its wirings point into it).
#ifndef VISION_VP_META_H
#define VISION_VP_META_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "has_io.h"
#include "parsed_semver.h"
#include "runtime_enums.h"
#include "vf_meta.h"
#include "wiring.h"

class VisionProgramMeta : public HasIO {
public:
	using Path = boost::filesystem::path;

	explicit VisionProgramMeta(const Path& directory);
	VisionProgramMeta(const VisionProgramMeta&) = delete;
	VisionProgramMeta& operator=(const VisionProgramMeta&) = delete;
	~VisionProgramMeta() override;

	// The first function, in execution order, of that instance name;
	// std::out_of_range "indexing by name <name> failed!" when none.
	std::shared_ptr<VisionFunctionMeta> function_by_name(const std::string& name) const;
	// The same, or null.
	std::shared_ptr<VisionFunctionMeta> find_function(const std::string& name) const;

	// Execution order (the function's number) to its description.
	std::map<uint8_t, std::shared_ptr<VisionFunctionMeta>> functions;
	std::vector<Wiring> wirings;
	std::string name;
	std::string version;
	bool jit = false;
	ParsedSemver semver;
	std::string directory;
	std::set<CameraModel> compatibility;

private:
	void read_ports(const pugi::xml_document& config);
	void read_functions(const pugi::xml_document& config);
	void read_wirings(const pugi::xml_document& wiring_doc);
	void check_usage();
	void check_connected_inputs() const;
	void promote_all();
};

#endif
