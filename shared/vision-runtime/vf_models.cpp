/*
 * Loads, holds and saves a list of HALCON serialized items. The file constructor examines the
 * path, reads the header and then lets read_serialized_item take one length-prefixed record at a
 * time; save() goes the other way, building the whole file in memory before it replaces the old
 * one. Items are held by shared pointers, so copies of a list refer to the same items.
 */
#include "vf_models.h"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <new>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include <boost/filesystem.hpp>

#include "file_replace.h"

using HalconCpp::HException;
using HalconCpp::HHandle;
using HalconCpp::Hlong;
using HalconCpp::HSerializedItem;
using HalconCpp::HTuple;

namespace {

constexpr size_t header_size = 16;
// The count has a single header byte, which sets this limit.
constexpr size_t max_items = 255;

uint32_t get_le32(const unsigned char* p)
{
	// Each byte is widened before its shift, since shifting a promoted int by 24 could reach the
	// sign bit. The bytes 10 27 00 00 give 0x2710, or 10000.
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_le32(std::ostream& out, uint32_t v)
{
	const char b[4] = {char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24 & 0xff)};
	out.write(b, 4);
}

// Bytes from the read position to the end, or max when the stream cannot
// tell (it is then read in full and found short).
uint64_t bytes_left(std::istream& in)
{
	std::istream::pos_type here = in.tellg();
	if (here == std::istream::pos_type(-1))
		return std::numeric_limits<uint64_t>::max();
	in.seekg(0, std::ios::end);
	std::istream::pos_type end = in.tellg();
	// The position is restored before the end is judged, so the caller goes on reading where it
	// stopped.
	in.seekg(here);
	if (end == std::istream::pos_type(-1) || end < here)
		return std::numeric_limits<uint64_t>::max();
	return static_cast<uint64_t>(end - here);
}

} // namespace

VFModels::VFModels(const std::string& path) : path(path)
{
	// With an error code, status() reports failure through its result instead of throwing, so a
	// missing file and an unreadable one can be told apart below.
	boost::system::error_code ec;
	boost::filesystem::file_status st = boost::filesystem::status(path, ec);
	if (st.type() == boost::filesystem::file_not_found)
		return;
	if (st.type() == boost::filesystem::status_error)
		throw Inconsistency("cannot examine model file " + path + ": " + ec.message());
	if (st.type() != boost::filesystem::regular_file)
		throw Inconsistency("model file " + path + " is not a regular file");

	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw Inconsistency("cannot open model file " + path);
	unsigned char header[header_size] = {};
	in.read(reinterpret_cast<char*>(header), header_size);
	// A short read throws nothing by default, so gcount decides: 0 bytes is an empty list, 1 to 15
	// bytes are a broken header.
	if (in.gcount() == 0)
		return; // an empty file holds no models
	if (static_cast<size_t>(in.gcount()) != header_size)
		throw Inconsistency("model file " + path + " ends inside its header");

	// A cut-off record throws, so the loop ends normally only with exactly header[1] items, in
	// file order.
	for (unsigned i = 0; i < header[1]; i++)
		items.push_back(read_serialized_item(in));
	// peek() also sees a byte beyond the last record, which means that count and content disagree.
	if (in.peek() != std::char_traits<char>::eof())
		throw Inconsistency("expected file at EOF, but wasn't!");
}

VFModels::VFModels(const HTuple& handles)
{
	for (Hlong i = 0; i < handles.Length(); i++)
		items.push_back(make_serialized_item(handles[i].H()));
}

void VFModels::save(const boost::optional<std::string>& new_path)
{
	if (path.empty() && !new_path)
		return;
	// Checked before path changes, so a refused list keeps its stored path.
	if (items.size() > max_items)
		throw std::runtime_error("VFModels::save(): " + std::to_string(items.size()) +
					 " models, but a model file holds at most 255");
	if (new_path)
		path = *new_path;
	// An empty list has taken over the new path by now but writes no file.
	if (items.empty())
		return;

	std::ostringstream bytes;
	// The elements not listed become zero. A count of 200 may be negative as a char, but the
	// loader reads it back as unsigned 200.
	char header[header_size] = {1, static_cast<char>(items.size())};
	bytes.write(header, header_size);
	for (const auto& item : items)
		write_serialized_item(bytes, *item);
	const std::string content = bytes.str();
	replace_file_contents(path, content.data(), content.size());
}

std::shared_ptr<HSerializedItem> make_serialized_item(const HHandle& handle)
{
	return std::make_shared<HSerializedItem>(handle);
}

std::shared_ptr<HSerializedItem> read_serialized_item(std::istream& in)
{
	unsigned char length_bytes[4];
	in.read(reinterpret_cast<char*>(length_bytes), 4);
	if (in.gcount() != 4)
		throw VFModels::Inconsistency("model file ends inside the length of an item");
	const uint32_t length = get_le32(length_bytes);
	const uint64_t left = bytes_left(in);
	// Testing before the allocation keeps a corrupt length such as 0xFFFFFFFF from requesting 4 GB
	// when the stream can tell its size. The second test protects the cast to Hlong where that
	// type has 32 bits.
	if (length > left || length > static_cast<uint64_t>(std::numeric_limits<Hlong>::max()))
		throw VFModels::Inconsistency("model item of " + std::to_string(length) + " bytes, but only " +
					      std::to_string(left) + " left in the file");

	// The item takes the block over without copying; HALCON frees it.
	void* bytes = length ? std::malloc(length) : nullptr;
	// A null block is normal for length 0; only with a nonzero length does it mean that memory ran
	// out.
	if (length && !bytes)
		throw std::bad_alloc();
	in.read(static_cast<char*>(bytes), length);
	// The block still belongs to this function until an item has been constructed, so a short read
	// must free it.
	if (static_cast<uint64_t>(in.gcount()) != length) {
		std::free(bytes);
		throw VFModels::Inconsistency("model file ends inside an item");
	}
	try {
		return std::make_shared<HSerializedItem>(bytes, static_cast<Hlong>(length), "false");
	} catch (...) {
		std::free(bytes);
		throw;
	}
}

void write_serialized_item(std::ostream& out, const HSerializedItem& item)
{
	Hlong size = 0;
	const void* bytes = item.GetSerializedItemPtr(&size);
	put_le32(out, static_cast<uint32_t>(size));
	out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

std::ostream& operator<<(std::ostream& os, const VFModels& models)
{
	HTuple handles;
	for (const auto& item : models.items)
		handles.Append(HTuple(HHandle(*item)));
	// A failed text conversion shows only in the stream's state, so callers have to test the
	// stream.
	try {
		os << handles.ToString();
	} catch (const HException&) {
		os.setstate(std::ios::badbit);
	}
	return os;
}
