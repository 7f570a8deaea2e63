// The websocket memory (host input and result blocks laid out as the FPGA's),
// the binding of banks to the sections of a pair of blocks, and diagnosis
// BMPs read back into an input block.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "block_binding.h"
#include "block_errors.h"
#include "diagnosis_bmp.h"
#include "fpga_data.h"
#include "image_processing_mem.h"
#include "parameter.h"
#include "parameter_bank.h"
#include "scratch_dir.h"

namespace {

// Sets the image as large as its maximum, so the tests work with a single size; the remaining
// fields are zero.
ipsm_acq_config_versioned config(uint16_t width_max, uint16_t height_max)
{
	ipsm_acq_config_versioned c{};
	c.v100.version = IPSM_ACQ_CONFIG_VERSION_100;
	c.v100.imageWidth = c.v100.imageWidthMax = width_max;
	c.v100.imageHeight = c.v100.imageHeightMax = height_max;
	return c;
}

// A directory entry reduced to what the tests compare. The offset counts from the start of the
// block, or from the start of the recorded directory when the entry describes a BMP.
struct Section {
	uint16_t id;
	uint32_t offset;
	uint32_t length;
};

// The block must begin with an IdHeader. A newly allocated input block is all zeros, so its count
// is 0 and the result is empty, which the tests use to see that nothing was indexed.
std::vector<Section> directory(const char* block)
{
	const IdHeader* h = reinterpret_cast<const IdHeader*>(block);
	std::vector<Section> out;
	for (unsigned i = 0; i < h->count; i++)
		out.push_back({h->entry[i].id, h->entry[i].offset, h->entry[i].length});
	return out;
}

bool operator==(const Section& a, const Section& b)
{
	return a.id == b.id && a.offset == b.offset && a.length == b.length;
}

std::ostream& operator<<(std::ostream& os, const Section& s)
{
	return os << "{" << s.id << " @" << s.offset << " +" << s.length << "}";
}

TEST(ImageProcessingMem, StartsInactiveWithoutBlocks)
{
	const ImageProcessingMem mem;
	EXPECT_FALSE(mem.active);
	EXPECT_FALSE(mem.allocated());
	EXPECT_EQ(mem.input_size, 0u);
	EXPECT_EQ(mem.output_size, 0u);
}

TEST(ImageProcessingMem, AllocateZeroesBlocksCopiesTheConfigurationAndIndexesTheResults)
{
	ImageProcessingMem mem;
	ipsm_acq_config_versioned c = config(16, 8);
	mem.allocate(8192, 16384, c);
	c.v100.imageWidth = 1; // the memory holds its own copy
	EXPECT_TRUE(mem.active);
	EXPECT_EQ(mem.config->v100.imageWidth, 16);
	// The results begin at 512, behind the space for the directory, and fill the rest of the
	// block: 16384 - 512 = 15872. allocate() indexes the output block itself, while the input
	// block stays zero until index_input() is called.
	EXPECT_EQ(directory(mem.output.get()), (std::vector<Section>{{DATA_ID_RESULTS, 512, 15872}}));
	EXPECT_EQ(std::vector<char>(mem.input.get(), mem.input.get() + 8192), std::vector<char>(8192, 0));
}

TEST(ImageProcessingMem, InputSectionsFollowEachOtherWithTheImageLast)
{
	ImageProcessingMem mem;
	// 5380 is the sum of everything before the image: 512 for the directory, 2048, 4, 1792 and
	// 1024. With the 16 x 8 pixels the sections fill the block to its last byte.
	mem.allocate(5380 + 16 * 8, 1024, config(16, 8));
	char* end = mem.index_input();
	EXPECT_EQ(end, mem.input.get() + 5380 + 16 * 8);
	EXPECT_EQ(directory(mem.input.get()), (std::vector<Section>{{DATA_ID_BMP_SPACE, 512, 2048},
								    {DATA_ID_NETTIME, 2560, 4},
								    {DATA_ID_CYCLIC, 2564, 1792},
								    {DATA_ID_STATISTICS, 4356, 1024},
								    {DATA_ID_IMAGE, 5380, 128}}));
	// Indexing again lays the same directory, not a second one.
	mem.index_input();
	EXPECT_EQ(directory(mem.input.get()).size(), 5u);
}

TEST(ImageProcessingMem, InputBlockTooSmallForTheImageIsRefusedAndTheDirectoryKept)
{
	const size_t required = 5380 + 1280 * 1024;
	ImageProcessingMem mem;
	// One byte short of the need. The size is checked before the directory is written, so the
	// block still shows no entries after the refusal.
	mem.allocate(required - 1, 16384, config(1280, 1024));
	try {
		mem.index_input();
		FAIL() << "indexed";
	} catch (const SizeMismatch& e) {
		EXPECT_EQ(e.required, required);
		EXPECT_EQ(e.available, required - 1);
	}
	EXPECT_TRUE(directory(mem.input.get()).empty());

	ImageProcessingMem fits;
	fits.allocate(required, 16384, config(1280, 1024));
	EXPECT_NO_THROW(fits.index_input());
}

TEST(ImageProcessingMem, LargestConfigurableImageIsMeasuredWithoutWrapping)
{
	ImageProcessingMem mem;
	mem.allocate(8192, 1024, config(65535, 65535));
	try {
		mem.index_input();
		FAIL() << "indexed";
	} catch (const SizeMismatch& e) {
		// 65535 x 65535 is 4294836225, and with 5380 added it still fits in 32 bits. The unsigned
		// suffix matters, because the product would overflow a signed int.
		EXPECT_EQ(e.required, 5380u + 65535u * 65535u);
	}
	try {
		// The first argument is already the largest 32-bit number, so whatever is added exceeds
		// it. A sum that wrapped round would come out small and could pass as fitting the block.
		mem.index_input(0xffffffffu, 0, 0, 0);
		FAIL() << "indexed";
	} catch (const SizeMismatch& e) {
		EXPECT_EQ(e.required, 0xffffffffu) << "more than 32 bits: the largest number they hold";
	}
}

TEST(ImageProcessingMem, IndexingWithoutBlocksOrInactiveIsAProgrammingError)
{
	ImageProcessingMem mem;
	EXPECT_THROW(mem.index_input(), std::logic_error);
	mem.allocate(8192, 1024, config(16, 8));
	// The blocks exist now, so this tests the second condition by itself. Both raise logic_error
	// and not SizeMismatch, since a larger block would not help.
	mem.active = false;
	EXPECT_THROW(mem.index_input(), std::logic_error);
}

TEST(ImageProcessingMem, PrintsItsBlocksAndSizes)
{
	ImageProcessingMem mem;
	mem.allocate(8192, 1024, config(16, 8));
	std::ostringstream expected;
	// The addresses differ from run to run, so the text is built from the same memory object.
	// Without the cast to void* the char pointers would be printed as strings.
	expected << "ImageProcessingMem : active 1 input:" << static_cast<const void*>(mem.input.get()) << " output "
		 << static_cast<const void*>(mem.output.get()) << " config " << static_cast<const void*>(mem.config.get())
		 << " -- input_size 8192 output_size 1024\n";
	std::ostringstream os;
	os << mem;
	EXPECT_EQ(os.str(), expected.str());
}

// Banks of the program on the websocket memory's blocks.
class Binding : public ::testing::Test {
protected:
	Binding()
	{
		mem.allocate(5380 + 16 * 8, 1024, config(16, 8));
		// Lays the directory in which the sections of the input block are looked up; the output
		// block already got its own from allocate().
		mem.index_input();
		// In lies at byte 4 of its bank and Out at byte 6. Offsets other than zero show that a
		// parameter's address is the base plus its offset.
		inputs.add_parameter(std::make_shared<Parameter<unsigned short, unsigned short>>("In", 1, 4, IORole::Input),
				     true);
		outputs.add_parameter(
			std::make_shared<Parameter<unsigned short, unsigned short>>("Out", 1, 6, IORole::Output), true);
	}

	char* section(const DataBlock& block, uint16_t id) { return find_section(block, id).data; }

	ImageProcessingMem mem;
	ParameterBank inputs{"all VP inputs"};
	ParameterBank outputs{"all VP outputs"};
};

TEST_F(Binding, BanksLieOnPortInputsAndResultsWhichAreZeroedOnRequest)
{
	char* results = section(mem.output_block(), DATA_ID_RESULTS);
	for (bool zero : {false, true}) {
		// Filled anew in each round so that the byte checked at the end can tell zeroing from
		// leaving alone. Byte 100 lies outside the parameter Out, so the zeroing has to cover the
		// section and not just the bank.
		std::memset(results, 0x5a, 1024 - 512);
		bind_program_banks(inputs, outputs, mem.input_block(), mem.output_block(), zero);
		EXPECT_EQ(inputs.base(), section(mem.input_block(), DATA_ID_CYCLIC));
		EXPECT_EQ(outputs.base(), results);
		EXPECT_EQ(outputs.lookup("Out")->data(), results + 6);
		EXPECT_EQ(results[100], zero ? 0 : 0x5a);
	}
}

TEST_F(Binding, NoBlocksDetachBothBanksAndALaterBindAttachesThemAgain)
{
	bind_program_banks(inputs, outputs, mem.input_block(), mem.output_block(), false);
	// Zeroing is requested although there is no block to zero, and this must do no more than
	// detach.
	bind_program_banks(inputs, outputs, {}, {}, true);
	EXPECT_EQ(inputs.base(), nullptr);
	EXPECT_EQ(outputs.base(), nullptr);
	EXPECT_EQ(outputs.lookup("Out")->data(), nullptr);
	bind_program_banks(inputs, outputs, mem.input_block(), mem.output_block(), false);
	EXPECT_NE(outputs.lookup("Out")->data(), nullptr);
}

TEST_F(Binding, BankLargerThanItsSectionIsRefusedAndBothBanksDetached)
{
	// Two bytes from byte 511 end at 513, one more than the 512 bytes of the results section.
	outputs.add_parameter(
		std::make_shared<Parameter<unsigned short, unsigned short>>("Far", 1, 1024 - 512 - 1, IORole::Output),
		true);
	try {
		bind_program_banks(inputs, outputs, mem.input_block(), mem.output_block(), false);
		FAIL() << "bound";
	} catch (const SizeMismatch& e) {
		EXPECT_EQ(e.required, 1024u - 512 + 1);
		EXPECT_EQ(e.available, 1024u - 512);
	}
	// The input bank would have fitted its section but is detached too, so the banks are either
	// both bound or both without a block.
	EXPECT_EQ(inputs.base(), nullptr);
	EXPECT_EQ(outputs.base(), nullptr);
}

TEST_F(Binding, SectionLeavingItsBlockCountsAsAbsent)
{
	// A copy of the description of the block: shortening it changes neither the memory nor the
	// directory, whose image entry still runs from 5380 to 5508.
	DataBlock short_block = mem.input_block();
	short_block.size = 5380; // the image section reaches past it
	EXPECT_FALSE(find_section(short_block, DATA_ID_IMAGE));
	EXPECT_TRUE(find_section(short_block, DATA_ID_CYCLIC));
	EXPECT_FALSE(find_section({mem.input.get(), 100}, DATA_ID_CYCLIC)) << "smaller than its directory";
}

// A BMP as the HTTP image server writes it: headers, the grey palette area,
// optionally the marker and a recorded directory, the pixels at 2048.
class DiagnosisBmp : public ::testing::Test {
protected:
	// 54 bytes of headers and 1024 of palette end at 1078. The marker reaches to 1094, where the
	// directory begins, and the recorded sections have to fit between there and this offset.
	static constexpr uint32_t pixel_offset = 2048;

	DiagnosisBmp()
	{
		mem.allocate(5380 + 16 * 8, 1024, config(16, 8));
		mem.index_input();
		// Marks these sections with 0xee so that untouched bytes can be recognised. The image
		// section is left out and keeps the zeros of allocate(), which the test of the oversized
		// image relies on.
		for (uint16_t id : {DATA_ID_BMP_SPACE, DATA_ID_NETTIME, DATA_ID_CYCLIC, DATA_ID_STATISTICS}) {
			const BlockSection s = find_section(mem.input_block(), id);
			std::memset(s.data, 0xee, s.length);
		}
	}

	static void put32(std::string& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
	static void put16(std::string& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

	// pixels bytes 0, 1, 2, ...; with diagnosis data the recorded sections
	// hold bytes 0x30 + their index.
	static std::string bmp(size_t pixels, bool diagnosis, const std::vector<Section>& recorded = {})
	{
		std::string b(pixel_offset, '\0');
		b[0] = 'B';
		b[1] = 'M';
		// Byte 10 of a BMP header holds the file offset of the pixels.
		put32(b, 10, pixel_offset);
		// Gives the palette area changing bytes, so a copy of the file's beginning that was
		// shifted or cut would not compare equal.
		for (size_t i = 54; i < 1078; i++)
			b[i] = char(i);
		if (diagnosis) {
			// The 16 bytes are 15 letters and the closing NUL.
			std::memcpy(&b[1078], "DIAGNOSESUPPORT", 16);
			put16(b, 1094, uint16_t(recorded.size()));
			put16(b, 1096, 1);
			for (size_t i = 0; i < recorded.size(); i++) {
				// Entries are 16 bytes long and begin 16 bytes after the directory at 1094, so the
				// first is at 1110 and the second at 1126.
				const size_t e = 1110 + 16 * i;
				b[e] = 1;
				put16(b, e + 2, recorded[i].id);
				put32(b, e + 4, recorded[i].offset);
				put32(b, e + 8, recorded[i].length);
				// Recorded offsets count from the directory and not from the start of the file:
				// offset 100 is file byte 1194. Offset plus length must not exceed 954, or the
				// fill would leave the 2048 bytes of the string.
				std::memset(&b[1094 + recorded[i].offset], 0x30 + int(i), recorded[i].length);
			}
		}
		for (size_t i = 0; i < pixels; i++)
			b += char(i);
		return b;
	}

	std::string section_bytes(uint16_t id)
	{
		const BlockSection s = find_section(mem.input_block(), id);
		return std::string(s.data, s.length);
	}

	ImageProcessingMem mem;
};

TEST_F(DiagnosisBmp, PlainBmpFillsOnlyTheImageWithTheBytesAsStored)
{
	std::istringstream in(bmp(128, false));
	char* image = read_diagnosis_bmp(in, mem.input_block());
	EXPECT_EQ(image, find_section(mem.input_block(), DATA_ID_IMAGE).data);
	for (int i = 0; i < 128; i++)
		ASSERT_EQ(uint8_t(image[i]), i) << "no row reversal, no padding removed";
	// Without the marker not even the file's first bytes are kept; the image is the one section
	// written.
	EXPECT_EQ(section_bytes(DATA_ID_BMP_SPACE), std::string(2048, '\xee'));
	EXPECT_EQ(section_bytes(DATA_ID_NETTIME), std::string(4, '\xee'));
}

// One recorded directory entry and what should come of it. The target is the section to look at
// afterwards, which differs from the entry's own id when the input block has no section for that
// id.
struct Recorded {
	const char* name;
	Section entry;
	uint16_t target;
	bool copied;
};

class RecordedSections : public DiagnosisBmp, public ::testing::WithParamInterface<Recorded> {
};

TEST_P(RecordedSections, SectionsThatFitAreCopiedOthersSkipped)
{
	const Recorded& c = GetParam();
	// 100 pixels are fewer than the 128 the image section holds, and such a short image is
	// accepted.
	const std::string file = bmp(100, true, {c.entry});
	std::istringstream in(file);
	read_diagnosis_bmp(in, mem.input_block());
	EXPECT_EQ(section_bytes(DATA_ID_BMP_SPACE), file.substr(0, 2048)) << "the file's first bytes";
	// Only the recorded length is compared when data was copied, since PortInputs fills 32 of 1792
	// bytes. When it was skipped, the whole section must still hold 0xee.
	const std::string target = section_bytes(c.target);
	if (c.copied)
		EXPECT_EQ(target.substr(0, c.entry.length), std::string(c.entry.length, '0'));
	else
		EXPECT_EQ(target, std::string(target.size(), '\xee'));
}

// A net time of 8 bytes does not fit its section of 4 and is skipped entirely, not cut to the
// first 4. An entry without a section in the block is passed over without an error.
INSTANTIATE_TEST_SUITE_P(
	DiagnosisBmp, RecordedSections,
	::testing::Values(Recorded{"NetTime", {DATA_ID_NETTIME, 100, 4}, DATA_ID_NETTIME, true},
			  Recorded{"NetTimeTooLong", {DATA_ID_NETTIME, 100, 8}, DATA_ID_NETTIME, false},
			  Recorded{"PortInputs", {DATA_ID_CYCLIC, 120, 32}, DATA_ID_CYCLIC, true},
			  Recorded{"AcquisitionConfigurationHasNoSection", {DATA_ID_IACFG, 100, 22}, DATA_ID_CYCLIC,
				   false}),
	[](const auto& info) { return std::string(info.param.name); });

TEST_F(DiagnosisBmp, OtherDirectoryVersionEndsTheReadingAfterTheImage)
{
	std::string file = bmp(100, true, {{DATA_ID_NETTIME, 100, 4}});
	// Bytes 1096 and 1097 hold the directory version, which bmp() sets to 1. The marker stays
	// valid, yet neither the net time nor the file's first bytes are taken over.
	put16(file, 1096, 2);
	std::istringstream in(file);
	read_diagnosis_bmp(in, mem.input_block());
	EXPECT_EQ(section_bytes(DATA_ID_NETTIME), std::string(4, '\xee'));
	EXPECT_EQ(section_bytes(DATA_ID_BMP_SPACE), std::string(2048, '\xee'));
}

TEST_F(DiagnosisBmp, ImageLargerThanItsSectionIsRefusedBeforeCopying)
{
	// 129 pixels are one more than 16 x 8.
	std::istringstream in(bmp(129, true, {{DATA_ID_NETTIME, 100, 4}}));
	try {
		read_diagnosis_bmp(in, mem.input_block());
		FAIL() << "read";
	} catch (const ImageSize& e) {
		EXPECT_EQ(e.image_bytes, 129u);
		EXPECT_EQ(e.capacity, 128u);
	}
	// The zeros from allocate() show that not even the 128 bytes that would have fitted were
	// copied.
	EXPECT_EQ(section_bytes(DATA_ID_IMAGE), std::string(128, '\0'));
	EXPECT_EQ(section_bytes(DATA_ID_NETTIME), std::string(4, '\xee'));
}

TEST_F(DiagnosisBmp, TruncatedHeadersAreAReadFailure)
{
	// Twenty bytes end in the middle of the headers, before the pixels could be located.
	std::istringstream in(std::string(20, 'B'));
	EXPECT_THROW(read_diagnosis_bmp(in, mem.input_block()), ReadFailure);
}

TEST_F(DiagnosisBmp, FileIsLoadedWhenItExists)
{
	ScratchDir dir;
	// A file that does not exist has an exception of its own, so a caller can tell it from one
	// that cannot be read to its end.
	EXPECT_THROW(load_diagnosis_bmp(dir.file("none.bmp"), mem.input_block()), FileMissing);
	dir.write("image.bmp", bmp(64, true, {{DATA_ID_NETTIME, 100, 4}}));
	load_diagnosis_bmp(dir.file("image.bmp"), mem.input_block());
	// The first recorded section is filled with 0x30, the character 0, so the four bytes of net
	// time read as this text.
	EXPECT_EQ(section_bytes(DATA_ID_NETTIME), "0000");
	EXPECT_EQ(section_bytes(DATA_ID_IMAGE)[63], char(63));
}

} // namespace
