/*
 * Keeps a file's bytes in a heap block on which the bank's parameters lie. Construction sizes the
 * block, loads the file and only then attaches the parameters. Afterwards set_param reloads before
 * handing values out, and get_param saves when the base class reports a change.
 */
#include "file_parameter_bank.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <new>
#include <stdexcept>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "file_replace.h"

namespace {

// The file's size, 0 when it does not exist; other file-system errors throw.
size_t size_of(const boost::filesystem::path& file)
{
	if (!boost::filesystem::exists(boost::filesystem::status(file)))
		return 0;
	const uintmax_t size = boost::filesystem::file_size(file);
	if (size >= SIZE_MAX)
		throw std::length_error("parameter file " + file.string() + " too large");
	return size_t(size);
}

} // namespace

FileParameterBank::FileParameterBank(const boost::filesystem::path& file,
				     const pugi::xpath_node_set& variables)
	: ParameterBank("file: " + file.string(), variables), path_(file), file_size_(size_of(file))
{
	// The file's bytes, and at least the bytes the parameters occupy.
	buffer_size_ = std::max(file_size_, impact_.end());
	// The end of the parameters may itself be SIZE_MAX, and the extra byte allocated below would
	// then wrap the size to 0.
	if (buffer_size_ == SIZE_MAX)
		throw std::bad_alloc();
	buffer_.reset(static_cast<char*>(std::calloc(buffer_size_ + 1, 1)));
	if (!buffer_)
		throw std::bad_alloc();
	load();
	ParameterBank::attach(buffer_.get());
}

FileParameterBank::~FileParameterBank()
{
	// The members are destroyed after this body, so the block still exists here. The length
	// includes the extra byte of the allocation.
	leave_block(buffer_.get(), buffer_size_ + 1);
}

void FileParameterBank::load()
{
	std::ifstream in(path_.string(), std::ios::binary);
	if (!in)
		return;
	// Reading into a separate buffer keeps a short read from leaving the block half old, half new.
	std::vector<char> bytes(file_size_);
	if (!in.read(bytes.data(), std::streamsize(file_size_)))
		return;
	std::copy(bytes.begin(), bytes.end(), buffer_.get());
}

void FileParameterBank::save()
{
	try {
		// Writes file_size_ bytes, not the whole block: with a 100-byte file and parameters ending
		// at 120, bytes 100 to 119 stay in memory only.
		replace_file_contents(path_.string(), buffer_.get(), file_size_);
	} catch (const std::exception& e) {
		std::cerr << "FileParameterBank::save(): " << e.what() << std::endl;
	}
}

ParameterBank& FileParameterBank::set_param(HDevEngineCpp::HDevProcedureCall& call)
{
	load();
	return ParameterBank::set_param(call);
}

bool FileParameterBank::get_param(HDevEngineCpp::HDevProcedureCall& call)
{
	const bool changed = ParameterBank::get_param(call);
	if (changed)
		save();
	return changed;
}

// Ignores the given base; the constructor reaches the base class's attach by its qualified name.
void FileParameterBank::attach(char*) {}
