// A vision-program directory for one test: the fixture program copied into
// a scratch directory, or files written one by one, and the program's
// description files edited in place.
#ifndef TESTS_VISION_PROGRAM_DIR_H
#define TESTS_VISION_PROGRAM_DIR_H

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <boost/filesystem.hpp>

#include "scratch_dir.h"

class ProgramDir : public ScratchDir {
public:
	// A copy of tests/fixtures/vision-program.
	static constexpr const char* fixture = VISION_PROGRAM_FIXTURE;

	void copy_fixture() const
	{
		namespace fs = boost::filesystem;
		for (fs::recursive_directory_iterator it(fixture), end; it != end; ++it) {
			const fs::path to = fs::path(path()) / fs::relative(it->path(), fixture);
			if (fs::is_directory(it->path()))
				fs::create_directories(to);
			else
				fs::copy_file(it->path(), to);
		}
	}

	// Writes relative (creating its directories) with bytes.
	void put(const std::string& relative, const std::string& bytes) const
	{
		const boost::filesystem::path to = boost::filesystem::path(path()) / relative;
		boost::filesystem::create_directories(to.parent_path());
		std::ofstream(to.string(), std::ios::binary | std::ios::trunc) << bytes;
	}

	// The file's text with every occurrence of from replaced by to.
	void edit(const std::string& relative, const std::string& from, const std::string& to) const
	{
		std::string text = read(relative);
		const size_t at = text.find(from);
		if (at == std::string::npos)
			throw std::runtime_error("test edit: '" + from + "' not in " + relative);
		for (size_t i = at; i != std::string::npos; i = text.find(from, i + to.size()))
			text.replace(i, from.size(), to);
		put(relative, text);
	}
};

// What a block of code writes to a standard stream.
class StreamCapture {
public:
	explicit StreamCapture(std::ostream& stream) : stream_(stream), saved_(stream.rdbuf(text_.rdbuf())) {}
	~StreamCapture() { stream_.rdbuf(saved_); }
	StreamCapture(const StreamCapture&) = delete;
	StreamCapture& operator=(const StreamCapture&) = delete;
	std::string text() const { return text_.str(); }

private:
	std::ostream& stream_;
	std::ostringstream text_;
	std::streambuf* saved_;
};

// std::clog, where loading reports unused program ports.
class ClogCapture : public StreamCapture {
public:
	ClogCapture() : StreamCapture(std::clog) {}
};

#endif
