// A private directory under /tmp for one test, removed with its content.
#ifndef TESTS_VISION_SCRATCH_DIR_H
#define TESTS_VISION_SCRATCH_DIR_H

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <boost/filesystem.hpp>

class ScratchDir {
public:
	ScratchDir()
	{
		// mkdtemp replaces the six X in place, so this must be a writable array and not a pointer
		// to a literal.
		char tmpl[] = "/tmp/zoq-vision-XXXXXX";
		if (!mkdtemp(tmpl))
			throw std::runtime_error("mkdtemp failed");
		path_ = tmpl;
	}
	~ScratchDir() { boost::filesystem::remove_all(path_); }
	// A copy would hold the same path, and the first of the two to go would delete the other's
	// files.
	ScratchDir(const ScratchDir&) = delete;
	ScratchDir& operator=(const ScratchDir&) = delete;

	std::string file(const std::string& name) const { return path_ + "/" + name; }
	const std::string& path() const { return path_; }

	void write(const std::string& name, const std::string& bytes) const
	{
		// The temporary stream closes at the end of the statement, so the bytes can be read back
		// at once.
		std::ofstream(file(name), std::ios::binary) << bytes;
	}

	std::string read(const std::string& name) const
	{
		// A file that cannot be opened reads as an empty string.
		std::ifstream in(file(name), std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

private:
	std::string path_;
};

#endif
