// Fuzz target: a BMP uploaded by a client (plain, or saved by the HTTP
// image server with its diagnosis data) read back into an input block of a
// 16 x 8 image. Whatever the headers, the marker or the recorded DataId
// directory say, reading must end in the image or in ImageSize or
// ReadFailure, and write nothing past the input block's own sections.
// The first byte selects the form: the rest as the file itself, or XORed
// over a well-formed diagnosis BMP, so that short inputs already reach the
// directory. Its seeds (written at build time) are that well-formed file
// in both forms: as the file itself, and nothing XORed over it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "block_errors.h"
#include "diagnosis_bmp.h"
#include "fpga_data.h"
#include "fuzz_seeds.h"
#include "image_processing_mem.h"

namespace {

constexpr uint16_t kW = 16, kH = 8;
constexpr size_t kSlack = 256; // past the sections, must stay untouched
constexpr uint8_t kSlackByte = 0xA5;

void put16(std::string& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void put32(std::string& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// Headers, the marker at 1078, a directory at 1094 recording a net time
// and a statistics section, pixels from 2048.
std::string diagnosis_bmp()
{
	std::string b(2048, '\0');
	b[0] = 'B';
	b[1] = 'M';
	put32(b, 10, 2048);
	std::memcpy(&b[1078], "DIAGNOSESUPPORT", 16);
	put16(b, 1094, 2);
	put16(b, 1096, 1);
	const struct {
		uint16_t id;
		uint32_t offset, length;
	} recorded[] = {{DATA_ID_NETTIME, 64, 4}, {DATA_ID_STATISTICS, 128, 32}};
	for (size_t i = 0; i < 2; i++) {
		const size_t e = 1110 + 16 * i;
		b[e] = 1;
		put16(b, e + 2, recorded[i].id);
		put32(b, e + 4, recorded[i].offset);
		put32(b, e + 8, recorded[i].length);
	}
	for (size_t i = 0; i < size_t(kW) * kH; i++)
		b += char(i);
	return b;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	write_fuzz_seeds_if_asked([](const FuzzSeeds& seeds) {
		const std::string file = diagnosis_bmp();
		seeds.add("diagnosis-bmp-as-file", '\0' + file);
		seeds.add("diagnosis-bmp-unchanged", '\1' + std::string(file.size(), '\0'));
	});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const std::string well_formed = diagnosis_bmp();
	if (size == 0)
		return 0;
	std::string file;
	if (data[0] & 1) {
		file = well_formed;
		if (size - 1 > file.size())
			file.resize(size - 1, '\0');
		for (size_t i = 1; i < size; i++)
			file[i - 1] = char(file[i - 1] ^ data[i]);
	} else {
		file.assign(reinterpret_cast<const char*>(data + 1), size - 1);
	}

	ipsm_acq_config_versioned c{};
	c.v100.version = IPSM_ACQ_CONFIG_VERSION_100;
	c.v100.imageWidth = c.v100.imageWidthMax = kW;
	c.v100.imageHeight = c.v100.imageHeightMax = kH;
	ImageProcessingMem mem;
	mem.allocate(5380 + size_t(kW) * kH + kSlack, 1024, c);
	char* end = mem.index_input();
	std::memset(end, kSlackByte, kSlack);

	std::istringstream in(file);
	try {
		read_diagnosis_bmp(in, mem.input_block());
	} catch (const ImageSize&) {
	} catch (const ReadFailure&) {
	}
	for (size_t i = 0; i < kSlack; i++)
		if (uint8_t(end[i]) != kSlackByte) {
			fprintf(stderr, "byte %zu past the input block's sections written\n", i);
			abort();
		}
	return 0;
}
