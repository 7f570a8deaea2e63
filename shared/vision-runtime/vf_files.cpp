/*
 * Builds the paths of a vision function's template and instance files from its description and
 * checks the listed instance files on disk. An entry's name is joined to the instance directory
 * through inside(), which throws before the file system is asked about it. The first entry that
 * fails ends the whole check by exception, so the ones after it are not examined.
 */
#include "vf_files.h"

#include <set>
#include <sstream>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "vf_meta.h"

namespace fs = boost::filesystem;

namespace {

std::set<std::string> words_of(const std::string& text)
{
	std::istringstream in(text);
	std::set<std::string> words;
	for (std::string w; in >> w;)
		words.insert(w);
	return words;
}

void check_instance_file(const pugi::xml_node& entry, const VisionFunctionMeta& vf)
{
	const std::string order = std::to_string(unsigned(vf.number));
	const std::string name = entry.attribute("Name").as_string("");
	if (name.empty())
		throw std::runtime_error("VF instance file has nameless entry for instance #" + order);
	const std::string presence = entry.attribute("Presence").as_string("");
	if (presence.empty())
		throw std::runtime_error("VF instance file has empty presence information entry for instance #" + order);
	// Presence is compared word by word: "optional required" counts as required, "notrequired"
	// does not. Other entries end here, so their files may be absent or of another size.
	if (!words_of(presence).count("required"))
		return;

	const fs::path path = inside(instance_path(vf), name);
	if (!fs::exists(path))
		throw std::runtime_error("VF instance file " + path.string() + " expected but not found");
	// A missing or non-numeric FileSize also reads as 0 and ends in the error below.
	const unsigned expected = entry.attribute("FileSize").as_uint(0);
	if (expected == 0)
		throw std::runtime_error("VF instance file " + path.string() + " is required but has size zero?!");
	const unsigned long long actual = fs::file_size(path);
	if (actual != expected)
		throw std::runtime_error("VF instance file " + path.string() + " expected size " +
					 std::to_string(expected) + " but turned out to be " + std::to_string(actual));
}

} // namespace

fs::path inside(const fs::path& directory, const std::string& name)
{
	const fs::path relative(name);
	bool climbs = relative.has_root_path();
	// Parts are compared whole: "a/../b" is refused although it would end inside the directory,
	// while "a..b" is an ordinary name.
	for (const fs::path& part : relative)
		climbs = climbs || part == "..";
	if (climbs)
		throw std::runtime_error("VF file name '" + name + "' leaves its directory");
	return name.empty() ? directory : directory / relative;
}

std::string shared_path(const VisionFunctionMeta& meta)
{
	// The type is joined as it stands; the VisionFunctionMeta constructor passes it through
	// inside() before it asks for this path.
	return (fs::path(meta.directory) / "shared" / meta.type).string();
}

fs::path config_path(const VisionFunctionMeta& meta)
{
	return fs::path(shared_path(meta)) / "template-config.xml";
}

std::string instance_path(const VisionFunctionMeta& meta)
{
	return (fs::path(meta.directory) / "instances" / std::to_string(unsigned(meta.number))).string();
}

void check_instance_files(const pugi::xpath_node_set& entries, const VisionFunctionMeta& vf)
{
	for (const pugi::xpath_node& n : entries)
		check_instance_file(n.node(), vf);
}
