/*
 * Checks that a list of serialized HALCON items survives the way to a file and back, and that
 * damaged files and oversized lists are refused. The helpers build the expected file bytes without
 * using VFModels: a 16-byte header with the format byte 1 and the item count, then for each item a
 * 32-bit length, low byte first, and its bytes. Tests compare saved files with that image, or
 * write altered images and look at the exception. Lists come either from a path or from a tuple of
 * handles, and the path a list holds decides where a save without an argument goes.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <sys/stat.h>

#include "scratch_dir.h"
#include "vf_models.h"

using namespace HalconCpp;

namespace {

// Each cast keeps the low 8 bits of the shifted value, so 5 becomes 05 00 00 00.
std::string le32(uint32_t v)
{
	return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// The count has a single byte, so 255 is the largest it can hold; 256 would be stored as 0.
std::string header(unsigned count)
{
	std::string h(16, '\0');
	h[0] = 1;
	h[1] = char(count);
	return h;
}

// The length must come from HALCON because the data is binary and may contain zero bytes. The
// result is a copy and does not depend on the item's lifetime.
std::string bytes_of(const HSerializedItem& item)
{
	Hlong n = 0;
	const char* p = static_cast<const char*>(item.GetSerializedItemPtr(&n));
	return std::string(p, size_t(n));
}

// Serialized items as a procedure hands them back: a tuple of handles.
HTuple model_handles(int count)
{
	// Item i is the tuple (i * 10, "model"), so the items differ and a changed order would show.
	HTuple handles;
	for (int i = 0; i < count; i++)
		handles.Append(HTuple(HTuple(HTuple(i * 10)).Append("model").SerializeTuple()));
	return handles;
}

std::string model_file(const HTuple& handles)
{
	std::string f = header(unsigned(handles.Length()));
	for (Hlong i = 0; i < handles.Length(); i++) {
		std::string b = bytes_of(HSerializedItem(handles[i].H()));
		f += le32(uint32_t(b.size())) + b;
	}
	return f;
}

// Catches Inconsistency alone. Any other exception leaves the helper and fails the calling test,
// so the tests also fix the exception type.
std::string inconsistency_of(const std::string& path)
{
	try {
		VFModels m(path);
	} catch (const VFModels::Inconsistency& e) {
		return e.message();
	}
	return "(loaded)";
}

} // namespace

TEST(VFModels, MissingFileGivesAnEmptyListThatSavesNothing)
{
	ScratchDir dir;
	VFModels m(dir.file("models.dat"));
	EXPECT_TRUE(m.items.empty());
	EXPECT_EQ(m.path, dir.file("models.dat"));
	m.save(boost::none);
	EXPECT_FALSE(boost::filesystem::exists(dir.file("models.dat")));
}

TEST(VFModels, ListFromHandlesSavesTheFileFormatAndReadsBack)
{
	ScratchDir dir;
	const HTuple handles = model_handles(3);
	VFModels m(handles);
	EXPECT_EQ(m.items.size(), 3u);
	EXPECT_TRUE(m.path.empty());
	m.save(boost::none); // no path: nothing happens
	EXPECT_TRUE(boost::filesystem::is_empty(dir.path()));

	// A successful save to a given path makes that path the list's own, to which later saves
	// without an argument go.
	m.save(dir.file("a.dat"));
	EXPECT_EQ(m.path, dir.file("a.dat"));
	const std::string written = dir.read("a.dat");
	EXPECT_EQ(written, model_file(handles));
	EXPECT_EQ(written.substr(0, 16), std::string("\x01\x03", 2) + std::string(14, '\0'));

	VFModels loaded(dir.file("a.dat"));
	ASSERT_EQ(loaded.items.size(), 3u);
	for (size_t i = 0; i < 3; i++) {
		HTuple t;
		t.DeserializeTuple(*loaded.items[i]);
		EXPECT_EQ(t, HTuple(HTuple(Hlong(i * 10))).Append("model"));
	}
	// A later save without a path writes to the stored one.
	loaded.items.pop_back();
	loaded.save(boost::none);
	EXPECT_EQ(dir.read("a.dat").substr(0, 2), std::string("\x01\x02", 2));
}

TEST(VFModels, ReSavingALoadedFileIsByteExact)
{
	ScratchDir dir;
	const std::string original = model_file(model_handles(2));
	dir.write("in.dat", original);
	VFModels m(dir.file("in.dat"));
	m.save(dir.file("out.dat"));
	EXPECT_EQ(dir.read("out.dat"), original);
	// The path is out.dat since the save above, so this rewrites the copy in place and leaves
	// in.dat alone.
	m.save(boost::none);
	EXPECT_EQ(dir.read("out.dat"), original);
	// Only the target is left: no file of the save remains beside it.
	EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(dir.path()),
				boost::filesystem::directory_iterator()),
		  2);
}

TEST(VFModels, EmptyFilesLoadAsEmptyLists)
{
	ScratchDir dir;
	dir.write("count0.dat", header(0));
	// A file of zero bytes counts as an empty list although it has no header, whereas a header cut
	// after 5 bytes is refused in the next test.
	dir.write("zero.dat", "");
	EXPECT_TRUE(VFModels(dir.file("count0.dat")).items.empty());
	EXPECT_TRUE(VFModels(dir.file("zero.dat")).items.empty());
	// The format byte and the padding are not examined.
	std::string odd = model_file(model_handles(1));
	// Byte 0 is the format and byte 9 lies in the padding. The count in byte 1 stays correct, so
	// the item still loads.
	odd[0] = 7;
	odd[9] = 'x';
	dir.write("odd.dat", odd);
	EXPECT_EQ(VFModels(dir.file("odd.dat")).items.size(), 1u);
}

TEST(VFModels, FilesThatDoNotMatchTheirHeaderAreRefused)
{
	ScratchDir dir;
	const std::string good = model_file(model_handles(2));
	// The last three entries attack the length field: it ends too early, it claims 0xffffffff
	// bytes with none following, or it claims 5 bytes where 4 remain.
	const struct {
		const char* name;
		std::string bytes;
		const char* message; // null: any message
	} cases[] = {
		{"trailing", good + "x", "expected file at EOF, but wasn't!"},
		{"short_header", good.substr(0, 5), nullptr},
		{"missing_item", good.substr(0, good.size() / 2 + 4), nullptr},
		{"cut_length", header(1) + "\x10\x00", nullptr},
		{"claims_4gib", header(1) + le32(0xffffffffu), nullptr},
		{"claims_past_end", header(1) + le32(5) + "abcd", nullptr},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		dir.write(c.name, c.bytes);
		const std::string msg = inconsistency_of(dir.file(c.name));
		EXPECT_NE(msg, "(loaded)");
		if (c.message) {
			EXPECT_EQ(msg, c.message);
		}
	}
	EXPECT_NE(inconsistency_of(dir.path()), "(loaded)"); // a directory
}

TEST(VFModels, SaveRefusesMoreThan255ItemsAndKeepsTheStoredFile)
{
	ScratchDir dir;
	const std::string original = model_file(model_handles(1));
	dir.write("m.dat", original);
	VFModels m(dir.file("m.dat"));
	VFModels many(model_handles(256));
	// The list now holds 256 items but still has the path m.dat, so both forms of save can be
	// tried. A refused save must neither change the path nor touch a file.
	m.items = many.items;
	EXPECT_THROW(m.save(dir.file("other.dat")), std::runtime_error);
	EXPECT_EQ(m.path, dir.file("m.dat"));
	EXPECT_THROW(m.save(boost::none), std::runtime_error);
	EXPECT_EQ(dir.read("m.dat"), original);
	EXPECT_FALSE(boost::filesystem::exists(dir.file("other.dat")));
	// 255 is the most the one-byte count can express, so this save has to succeed.
	m.items.resize(255);
	m.save(boost::none);
	EXPECT_EQ(VFModels(dir.file("m.dat")).items.size(), 255u);
}

TEST(VFModels, FailedSaveIsReportedAndReplacingKeepsTheFileMode)
{
	ScratchDir dir;
	VFModels m(model_handles(1));
	EXPECT_THROW(m.save(dir.file("no/such/dir/m.dat")), std::runtime_error);

	dir.write("m.dat", "old");
	ASSERT_EQ(chmod(dir.file("m.dat").c_str(), 0640), 0);
	m.save(dir.file("m.dat"));
	struct stat st;
	ASSERT_EQ(stat(dir.file("m.dat").c_str(), &st), 0);
	// st_mode also carries the file type; the mask leaves the permission bits.
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	EXPECT_EQ(dir.read("m.dat"), model_file(model_handles(1)));

	// A link stays a link: the file it names gets the models.
	dir.write("real.dat", "old");
	// The relative target is resolved from the link's own directory, so the link leads to real.dat
	// beside it.
	boost::filesystem::create_symlink("real.dat", dir.file("link.dat"));
	m.save(dir.file("link.dat"));
	EXPECT_TRUE(boost::filesystem::is_symlink(dir.file("link.dat")));
	EXPECT_EQ(dir.read("real.dat"), model_file(model_handles(1)));
}

TEST(VFModels, CopiesShareItemsAndPrintTheHandleTuple)
{
	VFModels m(model_handles(2));
	m.path = "/x";
	VFModels c = m.clone();
	EXPECT_EQ(c.path, "/x");
	ASSERT_EQ(c.items.size(), 2u);
	// The items are pointers, and equality here means that the clone refers to the same serialized
	// item and holds no second copy.
	EXPECT_EQ(c.items[0], m.items[0]);

	std::ostringstream os;
	os << m;
	HTuple expected;
	expected.Append(HTuple(HHandle(*m.items[0]))).Append(HTuple(HHandle(*m.items[1])));
	EXPECT_EQ(os.str(), expected.ToString().Text());
	EXPECT_TRUE(os.good());
	EXPECT_THROW(VFModels(HTuple(5)), HException); // not a handle
}
