/*
 * Restores an input block from a BMP stream: first the pixels, then any recorded diagnosis
 * sections. Failures up to and including the pixel copy throw. After that, missing or unusable
 * diagnosis data only shortens what is restored, and the image address is returned anyway. Every
 * read seeks to an absolute position, so the reads do not depend on where the previous one
 * stopped.
 */
#include "diagnosis_bmp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>

#include <boost/filesystem/operations.hpp>

#include "block_errors.h"
#include "fpga_data.h"

namespace {

constexpr std::streamoff marker_position = 1078;
constexpr std::streamoff directory_position = 1094;
constexpr size_t entry_size = 16;

uint32_t le16(const unsigned char* p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

// Assembles the value byte by byte, so neither host byte order nor alignment matters. The bytes 36
// 04 00 00 (hexadecimal) give 1078.
uint32_t le32(const unsigned char* p)
{
	return le16(p) | le16(p + 2) << 16;
}

bool read_at(std::istream& in, std::streamoff position, void* to, size_t bytes)
{
	// A failed or short read leaves state bits set that would make the following seek fail, so
	// they are cleared first.
	in.clear();
	in.seekg(position);
	return bool(in.read(static_cast<char*>(to), std::streamsize(bytes)));
}

// Up to bytes from position into to; a short file gives fewer.
void read_available(std::istream& in, std::streamoff position, void* to, size_t bytes)
{
	read_at(in, position, to, bytes);
	in.clear();
}

uint32_t clamp32(uint64_t value)
{
	return uint32_t(std::min<uint64_t>(value, UINT32_MAX));
}

} // namespace

char* read_diagnosis_bmp(std::istream& in, const DataBlock& input)
{
	unsigned char headers[54];
	if (!read_at(in, 0, headers, sizeof headers))
		throw ReadFailure();
	const uint32_t pixel_offset = le32(headers + 10);
	in.seekg(0, std::ios::end);
	const std::streamoff length = in.tellg();
	// Must precede the subtraction below, which would wrap to a huge size if the pixel offset lay
	// behind the end of the file.
	if (length < 0 || pixel_offset > uint64_t(length))
		throw ReadFailure();
	const uint64_t pixel_bytes = uint64_t(length) - pixel_offset;

	const BlockSection image = find_section(input, DATA_ID_IMAGE);
	// The comparison uses the 64-bit size; clamp32 only limits the number reported in the
	// exception.
	if (!image || pixel_bytes > image.length)
		throw ImageSize(clamp32(pixel_bytes), image.length);
	if (!read_at(in, pixel_offset, image.data, size_t(pixel_bytes)))
		throw ReadFailure();

	char marker[16];
	if (!read_at(in, marker_position, marker, sizeof marker) || std::memcmp(marker, "DIAGNOSESUPPORT", 15) != 0)
		return image.data;
	unsigned char head[16];
	if (!read_at(in, directory_position, head, sizeof head) || le16(head + 2) != ID_HEADER_VERSION)
		return image.data;

	if (const BlockSection header_area = find_section(input, DATA_ID_BMP_SPACE))
		read_available(in, 0, header_area.data, header_area.length);
	const uint32_t count = le16(head);
	for (uint32_t i = 0; i < count; i++) {
		unsigned char entry[entry_size];
		// The 16-byte head fills slot 0, so entry 0 lies at 1094 + 16 = 1110. A directory cut
		// short ends the loop, and sections already copied stay.
		if (!read_at(in, directory_position + std::streamoff(entry_size * (i + 1)), entry, sizeof entry))
			break;
		const BlockSection section = find_section(input, uint16_t(le16(entry + 2)));
		const uint32_t section_length = le32(entry + 8);
		// The entry holds the id at byte 2, the offset at byte 4 and the length at byte 8. The
		// length is checked against the block's section before anything is written there.
		if (section && section_length <= section.length)
			read_available(in, directory_position + le32(entry + 4), section.data, section_length);
	}
	return image.data;
}

char* load_diagnosis_bmp(const std::string& path, const DataBlock& input)
{
	if (!boost::filesystem::exists(path))
		throw FileMissing();
	// A file that exists but cannot be opened fails at the first header read and so ends in
	// ReadFailure.
	std::ifstream in(path, std::ios::binary);
	return read_diagnosis_bmp(in, input);
}
