// Received images land in numbered files and never replace an earlier
// run's image.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "image_store.h"

namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory of its own, so the image numbers it expects start from a
// known state.
class ImageStoreDir : public testing::Test {
protected:
	void SetUp() override
	{
		// A writable array, because mkdtemp replaces the X characters in place.
		char tmpl[] = "/tmp/zoq-image-store-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override { fs::remove_all(dir); }

	static std::string read(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::ostringstream s;
		s << in.rdbuf();
		return s.str();
	}

	std::string dir;
};

// The explicit length of 4 keeps the zero byte, at which a plain C string would end.
const std::string bmp = std::string("BM\x10\x00", 4) + "pixels";
const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "entropy";

TEST_F(ImageStoreDir, NumbersImagesByArrivalWithTheirFormatsExtension)
{
	ImageStore store(dir + "/new/images");	// made when the first image comes
	EXPECT_EQ(store.save(bmp), dir + "/new/images/image-0001.bmp");
	EXPECT_EQ(store.save(jpeg), dir + "/new/images/image-0002.jpg");
	// Bytes of no known format are still stored, and they use up a number of the same sequence.
	EXPECT_EQ(store.save("??"), dir + "/new/images/image-0003.bin");
	EXPECT_EQ(read(dir + "/new/images/image-0001.bmp"), bmp);
	EXPECT_EQ(read(dir + "/new/images/image-0002.jpg"), jpeg);
}

TEST_F(ImageStoreDir, SkipsNumbersAnEarlierRunTookInAnyFormat)
{
	// Each temporary stream closes at the end of its statement, so both files are complete before
	// the store looks.
	std::ofstream(dir + "/image-0001.jpg") << "earlier";
	std::ofstream(dir + "/image-0002.bmp") << "earlier";
	ImageStore store(dir);
	// image-0001.bmp would be free, but number 1 is taken as a jpg and 2 as a bmp, which leaves 3.
	EXPECT_EQ(store.save(bmp), dir + "/image-0003.bmp");
	EXPECT_EQ(read(dir + "/image-0001.jpg"), "earlier");
	EXPECT_EQ(read(dir + "/image-0002.bmp"), "earlier");
}

TEST_F(ImageStoreDir, ReportsADirectoryItCannotWrite)
{
	// A regular file stands where a parent directory is needed, which fails for root too, whom
	// permission bits would not stop.
	std::ofstream(dir + "/file") << "x";
	ImageStore store(dir + "/file/images");
	EXPECT_THROW(store.save(bmp), std::runtime_error);
}

} // namespace
