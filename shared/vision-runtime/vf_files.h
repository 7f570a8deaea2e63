// Where a vision function's files lie in the program directory:
//   shared/<Type>/template-config.xml and the libraries it names;
//   instances/<n>/ (n its execution order in decimal) with the instance's
//   constants, parameters, models and region of interest;
// and the check of the instance files that VP-config.xml lists.
//
// File names come from uploaded descriptions: a name that is absolute or
// climbs out of its directory ("..") is refused wherever one is joined to
// a directory, so no description can make the runtime read or write
// outside the program.
#ifndef VISION_VF_FILES_H
#define VISION_VF_FILES_H

#include <string>

#include <boost/filesystem/path.hpp>
#include <pugixml.hpp>

class VisionFunctionMeta;

// directory/shared/type
std::string shared_path(const VisionFunctionMeta& meta);
// shared_path/template-config.xml
boost::filesystem::path config_path(const VisionFunctionMeta& meta);
// directory/instances/number
std::string instance_path(const VisionFunctionMeta& meta);

// directory/name, when name stays inside directory (the empty name gives
// the directory itself); else std::runtime_error "VF file name '" + name +
// "' leaves its directory".
boost::filesystem::path inside(const boost::filesystem::path& directory, const std::string& name);

// Checks the instance-file entries (Constants, Params, Models, Widget, ROI
// and Objects children of an Instance) against instances/<n>/: every entry
// needs a Name and a Presence; a file whose Presence has the word
// "required" must exist with exactly FileSize bytes. Errors
// (std::runtime_error): "VF instance file has nameless entry for instance
// #n", "VF instance file has empty presence information entry for instance
// #n", "VF instance file <path> expected but not found", "... is required
// but has size zero?!", "... expected size <FileSize> but turned out to be
// <size>".
void check_instance_files(const pugi::xpath_node_set& entries, const VisionFunctionMeta& vf);

#endif
