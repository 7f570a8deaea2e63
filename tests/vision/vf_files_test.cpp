// Paths of a vision function's files and the check of the instance files
// that VP-config.xml lists.
#include <string>

#include <gtest/gtest.h>

#include "program_dir.h"
#include "throws_text.h"
#include "vf_files.h"
#include "vf_meta.h"
#include "xml_nodes.h"

namespace {

// Every test starts with a new program directory in which type T has a configuration and instance
// 7 owns two files. The sizes that the tests expect are the lengths of these strings: 4 bytes for
// four.bin and 2 for sub/nested.bin.
class InstanceFiles : public ::testing::Test {
protected:
	InstanceFiles()
	{
		dir.put("shared/T/template-config.xml", "<VisionFunction/>");
		dir.put("instances/7/four.bin", "1234");
		dir.put("instances/7/sub/nested.bin", "12");
	}
	VisionFunctionMeta meta(uint8_t number)
	{
		return VisionFunctionMeta("T", "", dir.path(), std::string("I"), number);
	}
	// Checks one Instance element's entries for instance 7.
	void check(const std::string& entries)
	{
		// The XPath passes on just the six element names it lists, so an entry under another name
		// does not reach the check.
		XmlNodes xml("<Instance>" + entries + "</Instance>");
		check_instance_files(xml.select("/Instance/*[self::Constants or self::Params or self::Models or "
						"self::Widget or self::ROI or self::Objects]"),
				     meta(7));
	}
	std::string at(const std::string& name) const { return dir.path() + "/instances/7/" + name; }

	ProgramDir dir;
};

TEST_F(InstanceFiles, PathsOfTheDistributionAndTheInstance)
{
	EXPECT_EQ(instance_path(meta(7)), dir.path() + "/instances/7");
	EXPECT_EQ(instance_path(meta(12)), dir.path() + "/instances/12");
	EXPECT_EQ(shared_path(meta(7)), dir.path() + "/shared/T");
	EXPECT_EQ(config_path(meta(7)).string(), dir.path() + "/shared/T/template-config.xml");
	// An empty name yields the directory itself. The refusals below cover climbing out directly,
	// climbing out after a valid step (a/../../x ends one level above /p) and an absolute path.
	EXPECT_EQ(inside("/p", "a/b.bin").string(), "/p/a/b.bin");
	EXPECT_EQ(inside("/p", "").string(), "/p");
	for (const char* name : {"../x", "a/../../x", "/etc/passwd", ".."}) {
		SCOPED_TRACE(name);
		EXPECT_TRUE(throws_text<std::runtime_error>([&] { inside("/p", name); },
							    std::string("VF file name '") + name + "' leaves its directory"));
	}
}

TEST_F(InstanceFiles, RequiredFilesExistWithTheirSize)
{
	// An optional entry may lack its file, and a wrong FileSize on it (99 against 4 bytes) is
	// tolerated. The Other element would fail for its empty name if it were selected.
	EXPECT_NO_THROW(check("<Constants Name='four.bin' Presence='required' FileSize='4'/>"
			      "<Params Name='missing.bin' Presence='optional'/>"
			      "<Models Name='four.bin' Presence='optional' FileSize='99'/>"
			      "<Objects Name='sub/nested.bin' Presence='optional required' FileSize='2'/>"
			      "<Other Name='' Presence=''/>"));
}

struct EntryCase {
	const char* what;
	const char* entry;
	std::string message;
};

TEST_F(InstanceFiles, BrokenEntriesAreRefused)
{
	// An omitted FileSize is reported as size zero although four.bin holds 4 bytes. The last entry
	// resolves to the program's root directory, two levels above instances/7, and is refused for
	// its path before any size is compared.
	const EntryCase cases[] = {
		{"no name", "<Widget Presence='required'/>", "VF instance file has nameless entry for instance #7"},
		{"no presence", "<Widget Name='four.bin' Presence=''/>",
		 "VF instance file has empty presence information entry for instance #7"},
		{"missing", "<ROI Name='roi.hobj' Presence='required' FileSize='4'/>",
		 "VF instance file " + at("roi.hobj") + " expected but not found"},
		{"no size", "<Params Name='four.bin' Presence='required'/>",
		 "VF instance file " + at("four.bin") + " is required but has size zero?!"},
		{"other size", "<Params Name='four.bin' Presence='required' FileSize='5'/>",
		 "VF instance file " + at("four.bin") + " expected size 5 but turned out to be 4"},
		{"outside", "<Params Name='../../VP-config.xml' Presence='required' FileSize='5'/>",
		 "VF file name '../../VP-config.xml' leaves its directory"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_TRUE(throws_text<std::runtime_error>([&] { check(c.entry); }, c.message));
	}
}

} // namespace
