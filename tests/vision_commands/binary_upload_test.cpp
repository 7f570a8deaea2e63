// Binary uploads announced by "open_image": a BMP image into the websocket
// input block, and diagnosis packages (a program with its image), among
// them hostile ones built here with libarchive's writer.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <sys/sysmacros.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "command_session.h"
#include "package_extract.h"
#include "program_run.h"

using nlohmann::json;
namespace fs = boost::filesystem;

namespace {

// Replies are compared with this as a whole, so an additional error member makes the comparison
// fail too.
const json done = {{"meta", {{"command", "open_image"}, {"active", 0}}}};

// A grey BMP of the offline configuration's 1280 x 1024 pixels, as the tool
// uploads it, with the pixels it carries.
struct GreyBmp {
	GreyBmp()
	{
		// The braces zero the whole configuration; only the image size is filled in for the BMP
		// wrapper.
		ipsm_acq_config_versioned config{};
		config.v100.imageWidth = 1280;
		config.v100.imageHeight = 1024;
		pixels.resize(1280 * 1024);
		// The row number is added because 1280 * 7 = 8960 is a multiple of 256: without it all
		// rows would be identical, and an image shifted by whole rows would go unnoticed. With it,
		// pixel 1280 is 1 where pixel 0 is 0.
		for (size_t i = 0; i < pixels.size(); ++i)
			pixels[i] = uint8_t(i * 7 + i / 1280);
		BmpWrapper bmp(pixels.data(), config);
		// The bytes are copied because the wrapper ends with the constructor.
		file.assign(reinterpret_cast<const char*>(bmp.data()), bmp.size());
	}
	std::vector<uint8_t> pixels;
	std::string file;
};

// A gzip-compressed tar built member by member in memory.
class Package {
public:
	Package() : a_(archive_write_new(), archive_write_free)
	{
		// Filter and format have to be chosen before the archive is opened. From then on append()
		// receives the address of bytes_ as its target, so the object must stay where it is.
		archive_write_add_filter_gzip(a_.get());
		archive_write_set_format_pax_restricted(a_.get());
		archive_write_open(a_.get(), &bytes_, nullptr, append, nullptr);
	}
	Package(const Package&) = delete; // the writer appends to bytes_
	Package& operator=(const Package&) = delete;

	Package& dir(const std::string& path) { return add(path, AE_IFDIR, 0755); }
	Package& file(const std::string& path, const std::string& content)
	{
		// The size goes into the member's header, which is written ahead of the data, so the
		// content has to be known in full here.
		add(path, AE_IFREG, 0644, content.size());
		archive_write_data(a_.get(), content.data(), content.size());
		return *this;
	}
	// size zero bytes, written in pieces.
	Package& zeros(const std::string& path, size_t size)
	{
		// Writes pieces of 1 MiB, the last one shorter: 64 MiB + 1 takes 65 pieces, the last of
		// one byte. Zeros compress so well that the package stays small although the member is
		// huge.
		add(path, AE_IFREG, 0644, size);
		const std::string piece(1 << 20, '\0');
		for (size_t left = size; left > 0;) {
			const size_t n = std::min(left, piece.size());
			archive_write_data(a_.get(), piece.data(), n);
			left -= n;
		}
		return *this;
	}
	Package& symlink(const std::string& path, const std::string& target)
	{
		return add(path, AE_IFLNK, 0777, 0, [&](archive_entry* e) { archive_entry_set_symlink(e, target.c_str()); });
	}
	Package& hardlink(const std::string& path, const std::string& target)
	{
		// A hard link is an ordinary file entry of size zero that carries the name of its target;
		// no data follows it.
		return add(path, AE_IFREG, 0644, 0,
			   [&](archive_entry* e) { archive_entry_set_hardlink(e, target.c_str()); });
	}
	Package& device(const std::string& path, mode_t type)
	{
		return add(path, type, 0666, 0, [](archive_entry* e) { archive_entry_set_rdev(e, makedev(1, 3)); });
	}
	// A program directory copied under prefix.
	Package& tree(const std::string& from, const std::string& prefix)
	{
		// The iterator yields a directory before its contents, so parents precede their children
		// in the archive. The prefix directory itself is not added; the caller does that first.
		for (fs::recursive_directory_iterator it(from), end; it != end; ++it) {
			const std::string rel = prefix + "/" + fs::relative(it->path(), from).generic_string();
			if (fs::is_directory(it->path())) {
				dir(rel);
				continue;
			}
			std::ifstream in(it->path().string(), std::ios::binary);
			file(rel, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
		}
		return *this;
	}

	// Closing writes the end of the tar and of the gzip stream; before that bytes_ is incomplete.
	// Call it last, as no member can be added afterwards.
	std::string bytes()
	{
		archive_write_close(a_.get());
		return bytes_;
	}

private:
	// Returning the full size tells libarchive that everything was taken; a smaller number would
	// make it offer the rest again.
	static la_ssize_t append(archive*, void* to, const void* buffer, size_t size)
	{
		static_cast<std::string*>(to)->append(static_cast<const char*>(buffer), size);
		return la_ssize_t(size);
	}
	// The default template argument is needed because a default function argument takes no part in
	// deduction. The extra step runs after the common fields are set and before the header is
	// written, so what it sets reaches the archive.
	template <class Extra = void (*)(archive_entry*)>
	Package& add(const std::string& path, mode_t type, mode_t perm, size_t size = 0,
		     Extra extra = [](archive_entry*) {})
	{
		std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
		archive_entry_set_pathname(e.get(), path.c_str());
		archive_entry_set_filetype(e.get(), type);
		archive_entry_set_perm(e.get(), perm);
		archive_entry_set_size(e.get(), la_int64_t(size));
		extra(e.get());
		archive_write_header(a_.get(), e.get());
		return *this;
	}

	// The order of these two members matters: a_ is destroyed first, and freeing an archive that
	// is still open may call append() once more, which needs bytes_ alive.
	std::string bytes_;
	std::unique_ptr<archive, int (*)(archive*)> a_;
};

// Every path under root with its kind and content, links not followed.
std::map<std::string, std::string> snapshot(const std::string& root)
{
	std::map<std::string, std::string> files;
	for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
		const std::string rel = fs::relative(it->path(), root).generic_string();
		// symlink_status describes the link itself, so a link shows up as a link even if its
		// target is a file or a directory.
		const fs::file_status st = fs::symlink_status(it->path());
		if (st.type() == fs::symlink_file)
			files[rel] = "link " + fs::read_symlink(it->path()).string();
		else if (st.type() == fs::directory_file)
			files[rel] = "dir";
		else {
			std::ifstream in(it->path().string(), std::ios::binary);
			files[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
		}
	}
	return files;
}

// An offline session whose uploads go to a scratch directory: the private
// directory, the package's place (holding a previous package) and a victim
// file beside them that no package may reach.
class Uploads : public testing::Test {
protected:
	void SetUp() override
	{
		// upload_places() hands out settings shared by the whole process, so they are saved here
		// and restored in TearDown for the tests that follow. The private directory is named but
		// not created, which leaves its creation to the upload.
		saved_ = upload_places();
		upload_places().private_dir = scratch.file("private");
		upload_places().package_dir = scratch.file("VP");
		scratch.write("victim", "untouched");
		fs::create_directory(scratch.file("VP"));
		scratch.write("VP/previous-package", "whole");
	}
	void TearDown() override { upload_places() = saved_; }

	// Announces the upload only if none is expected, so after a refusal the next call sends data
	// under the earlier announcement and its transfer argument has no effect. Returns a null value
	// if the data brought no reply.
	json upload(const std::string& transfer, const std::string& data)
	{
		if (s.vp().binary_transfer == BinaryTransfer::none)
			s.command("open_image", {{"transfer", transfer}});
		// Counted after the announcement, so that its reply cannot be mistaken for the reply to
		// the data.
		const size_t before = s.replies().size();
		{
			ClogCapture quiet;
			s.vp().binary_interpreter(data);
		}
		const std::vector<json> all = s.replies();
		return all.size() > before ? all.back() : json();
	}

	// The sample program and its image under VP/.
	void add_good(Package& p) const { p.dir("VP").tree(VISION_PROGRAM_FIXTURE, "VP").file("VP/diag.bmp", bmp.file); }
	std::string good_package() const
	{
		Package p;
		add_good(p);
		return p.bytes();
	}

	ScratchDir scratch;
	CommandSession s;
	GreyBmp bmp;

private:
	UploadPlaces saved_;
};

TEST_F(Uploads, ABmpOfflineFillsTheInputBlockAndASecondOneIsUnexpected)
{
	EXPECT_EQ(upload("bmp", bmp.file), done);
	EXPECT_EQ(std::memcmp(s.input_section(DATA_ID_IMAGE).data, bmp.pixels.data(), bmp.pixels.size()), 0);
	EXPECT_TRUE(s.vp().keep_wsmem && s.vp().keep_image);
	EXPECT_FALSE(s.vp().keep_sync);
	EXPECT_EQ(s.vp().binary_transfer, BinaryTransfer::none);

	ClogCapture log;
	// The first image used up the announcement, so the same bytes are now refused as unexpected.
	s.vp().binary_interpreter(bmp.file);
	EXPECT_EQ(error_of(s.replies().back()),
		  json({{"errorId", 77919}, {"errorSource", 0}, {"errorString", "unexpected binary data received"}}));
	EXPECT_NE(log.text().find("binary_interpreter; expectation: none"), std::string::npos);
}

TEST_F(Uploads, ABmpThatDoesNotFitIsRefusedAndStaysExpected)
{
	// The file has 4096 bytes too many, and the message counts only the image bytes behind the
	// header: 1314816 against 1310720 of storage.
	const json reply = upload("bmp", bmp.file + std::string(4096, 'x'));
	EXPECT_EQ(error_of(reply),
		  json({{"errorId", 77554},
			{"errorSource", 0},
			{"errorString", "binary image image consists of " + std::to_string(1280 * 1024 + 4096) +
						" bytes, but only " + std::to_string(1280 * 1024) +
						" bytes of storage are present!"}}));
	EXPECT_EQ(s.vp().binary_transfer, BinaryTransfer::bmp) << "the tool may send it again";
	EXPECT_EQ(error_of(upload("bmp", "BM")),
		  json({{"errorId", 77554}, {"errorSource", 0}, {"errorString", "binary image read failure!"}}));
	// No new open_image is sent here: upload() sees that a BMP is still expected after both
	// refusals.
	EXPECT_EQ(upload("bmp", bmp.file), done);
}

TEST_F(Uploads, AGoodPackageReplacesTheProgramAndItsImage)
{
	const json reply = upload("tgz", good_package());
	EXPECT_EQ(reply, done);
	EXPECT_FALSE(fs::exists(scratch.file("VP/previous-package")));
	// The expected content is exactly the fixture plus the image. Comparing whole trees shows that
	// the new package replaces the old one and is not merged into it.
	std::map<std::string, std::string> expected = snapshot(VISION_PROGRAM_FIXTURE);
	expected["diag.bmp"] = bmp.file;
	EXPECT_EQ(snapshot(scratch.file("VP")), expected);
	EXPECT_EQ(std::memcmp(s.input_section(DATA_ID_IMAGE).data, bmp.pixels.data(), bmp.pixels.size()), 0);
	for (bool flag : {s.vp().keep_wsmem, s.vp().keep_sync, s.vp().keep_nettime, s.vp().keep_config,
			  s.vp().keep_image})
		EXPECT_TRUE(flag);
	EXPECT_FALSE(s.vp().keep_buffer);
	EXPECT_EQ(s.vp().binary_transfer, BinaryTransfer::none);
	EXPECT_TRUE(fs::is_empty(scratch.file("private"))) << "nothing of the upload is left behind";
	// The mask leaves out the special mode bits; of the rest, the owner has all rights and group
	// and others have none.
	EXPECT_EQ((fs::status(scratch.file("private")).permissions() & fs::all_all), fs::owner_all);

	// the package's program answers commands
	const json state = s.command("get_state");
	EXPECT_FALSE(state.at("meta").contains("error")) << state.dump();
	// and keeps the websocket memory over the end of websocket mode
	s.driven->stop();
	// The input block must still be there after the stop, which is what keep_wsmem is set for.
	EXPECT_TRUE(s.vp().wsmem->input != nullptr);
}

TEST_F(Uploads, HostilePackagesAreRefusedAndChangeNothingOutsideThePrivateDirectory)
{
	const std::string outside = scratch.file("escaped");
	const struct Case {
		const char* name;
		std::function<void(Package&)> build;
		const char* reason; // part of the refusal's text
		// By default a case is added to a package that would be accepted without it, so the
		// refusal is due to the added member. The last two cases need an incomplete package and
		// turn this off.
		bool on_good = true; // added to a good package
	} cases[] = {
		{"path traversal", [](Package& p) { p.file("VP/../../escaped", "x"); }, "leaves the package"},
		{"traversal from the top", [](Package& p) { p.file("../escaped", "x"); }, "leaves the package"},
		{"absolute path", [&](Package& p) { p.file(outside, "x"); }, "absolute path"},
		{"outside VP", [](Package& p) { p.file("other/diag.bmp", "x"); }, "is not under VP/"},
		{"symlink out", [&](Package& p) { p.symlink("VP/link", scratch.path()).file("VP/link/escaped", "x"); },
		 "neither a file nor a directory"},
		{"symlink as VP", [&](Package& p) { p.symlink("VP", scratch.path()); }, "neither a file nor a directory"},
		{"hard link to the victim", [&](Package& p) { p.hardlink("VP/diag.bmp", scratch.file("victim")); },
		 "hard link"},
		{"character device", [](Package& p) { p.device("VP/null", AE_IFCHR); }, "neither a file nor a directory"},
		{"fifo", [](Package& p) { p.device("VP/fifo", AE_IFIFO); }, "neither a file nor a directory"},
		{"size bomb", [](Package& p) { p.zeros("VP/bomb", (size_t(64) << 20) + 1); }, "more than 67108864 bytes"},
		{"too many members",
		 [](Package& p) {
			 // Runs up to and including 4096, so these directories alone are 4097 members, one
			 // above the limit. In the same way the size case is one byte above 67108864.
			 for (int i = 0; i <= 4096; ++i)
				 p.dir("VP/d" + std::to_string(i));
		 },
		 "more than 4096 members"},
		{"no diag.bmp", [](Package& p) { p.dir("VP").file("VP/VP-config.xml", "<x/>"); }, "no VP/diag.bmp", false},
		{"empty", [](Package&) {}, "no directory VP", false},
	};
	// Taken before the first upload and used for all cases: since each refusal must change
	// nothing, no case needs a new set-up, and a change left by one would also show in the next.
	const auto before = snapshot(scratch.path());
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Package package;
		if (c.on_good)
			add_good(package);
		c.build(package);
		const json reply = upload("tgz", package.bytes());
		EXPECT_EQ(reply.at("meta").at("errorId"), 77920) << reply.dump();
		EXPECT_NE(reply.at("meta").value("errorString", "").find(c.reason), std::string::npos) << reply.dump();
		EXPECT_EQ(reply.at("meta").at("command"), "open_image");
		EXPECT_EQ(s.vp().binary_transfer, BinaryTransfer::tgz);
		auto after = snapshot(scratch.path());
		// The private directory may come into being but must be empty. That is checked first, and
		// its entry is then taken out of both snapshots so that only the rest is compared.
		EXPECT_TRUE(fs::is_empty(scratch.file("private")));
		after.erase("private");
		auto expected = before;
		expected.erase("private");
		EXPECT_EQ(after, expected);
		// Asks about the link itself, so that even a symlink pointing nowhere would count as
		// something that escaped.
		EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
	}
	// then a good package is taken without another announcement
	EXPECT_EQ(upload("tgz", good_package()), done);
}

TEST_F(Uploads, NotAPackageIsRefusedWithAReply)
{
	// Covers no data at all, text that is no archive, and a genuine package cut off after 200
	// bytes, which begins correctly and fails only while being read.
	for (const std::string& data : {std::string(), std::string("not a tgz"), good_package().substr(0, 200)}) {
		const json reply = upload("tgz", data);
		EXPECT_EQ(reply.at("meta").at("errorId"), 77920) << reply.dump();
		EXPECT_EQ(scratch.read("VP/previous-package"), "whole");
	}
}

TEST_F(Uploads, AnUploadDirectoryOthersCanReachIsRefused)
{
	fs::create_directory(scratch.file("private"));
	// The owner has full rights, so the directory would be usable; it is refused only because
	// others may read and enter it.
	fs::permissions(scratch.file("private"), fs::owner_all | fs::others_exe | fs::others_read);
	const json reply = upload("tgz", good_package());
	EXPECT_EQ(reply.at("meta").at("errorString"), "diagnosis package refused: upload directory '" +
							scratch.file("private") + "' is not private");
	// fs::remove deletes a directory only if it is empty, so this step also depends on the refused
	// upload having left nothing there. A symlink then takes its place, and it is refused although
	// it leads to an existing directory.
	fs::remove(scratch.file("private"));
	fs::create_directory_symlink(scratch.path(), scratch.file("private"));
	EXPECT_EQ(upload("tgz", good_package()).at("meta").at("errorId"), 77920);
	EXPECT_EQ(scratch.read("VP/previous-package"), "whole");
}

// Online a BMP upload is the image the tool announced: with the host
// blocks the runtime laid out for its acquisition configuration it fills
// the input block as offline.
TEST(OnlineUploads, ABmpFillsTheInputBlockOfTheAcquisitionConfiguration)
{
	CommandSession s(false);
	const uint16_t width = 1280, height = 1024;
	// The sections other than the image add up to 5380 bytes, so the block has 5380 + 1310720 =
	// 1316100. The configuration must be accepted before the upload, because it provides the
	// blocks the image is written to.
	const size_t input_size = 512 + 1792 + 2048 + 4 + 1024 + size_t(width) * height;
	ASSERT_EQ(s.vp().set_acq_config(sample_config(width, height), input_size, 16384), VSM_ACQ_ACCEPTED);
	EXPECT_EQ(s.command("open_image", {{"transfer", "bmp"}}), json({{"meta", {{"command", "open_image"}, {"active", 0}}}}));
	GreyBmp bmp;
	ClogCapture quiet;
	s.vp().binary_interpreter(bmp.file);
	EXPECT_EQ(s.replies().back(), json({{"meta", {{"command", "open_image"}, {"active", 0}}}}));
	EXPECT_EQ(std::memcmp(s.input_section(DATA_ID_IMAGE).data, bmp.pixels.data(), bmp.pixels.size()), 0);
	EXPECT_TRUE(s.vp().keep_wsmem && s.vp().keep_image);
	EXPECT_EQ(s.vp().binary_transfer, BinaryTransfer::none);
	EXPECT_FALSE(s.vp().busy);
}

TEST(UploadRefusals, PackagesOnlineOrWithoutHostBlocksNothingIsTaken)
{
	// Online, a package is refused with an error of its own, while an image fails because no
	// acquisition configuration has been set. Offline, both fail once the host blocks are gone.
	const struct {
		bool offline;
		bool drop_blocks;
		const char* transfer;
		unsigned error_id;
	} cases[] = {
		{false, false, "tgz", 77413}, {false, false, "bmp", 77556},
		{true, true, "bmp", 77556},   {true, true, "tgz", 77556},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(c.transfer) + (c.offline ? " offline" : " online"));
		CommandSession s(c.offline);
		if (c.drop_blocks) {
			// Replaces the blocks the session laid out at its start with a new object that has
			// none, but is marked active.
			s.vp().wsmem = std::make_unique<ImageProcessingMem>();
			s.vp().wsmem->active = true;
		}
		s.command("open_image", {{"transfer", c.transfer}});
		ClogCapture quiet;
		// The same BMP is sent for "tgz" too. The expected number is not 77920, the one for data
		// that is no package, so the refusal has to come before the content is examined.
		s.vp().binary_interpreter(GreyBmp().file);
		const json reply = s.replies().back();
		ASSERT_TRUE(reply.contains("meta") && reply.at("meta").contains("errorId")) << reply.dump();
		EXPECT_EQ(reply.at("meta").at("errorId"), c.error_id) << reply.dump();
		EXPECT_EQ(reply.at("meta").at("command"), "open_image");
		// A refusal does not use up the announcement, and neither the keep flags nor busy may
		// remain set.
		EXPECT_EQ(to_string(s.vp().binary_transfer), c.transfer) << "still expected";
		EXPECT_FALSE(s.vp().keep_wsmem || s.vp().keep_image);
		EXPECT_FALSE(s.vp().busy);
	}
}

} // namespace
