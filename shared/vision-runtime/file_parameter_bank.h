// FileParameterBank: a bank that is the byte image of a file of a
// vision-function instance (its constants). The parameters described by the
// function's Constant elements lie at their offsets in a block of the
// bank's own that holds the file's bytes. The file is read when the bank
// is built and before every pass of its values to a procedure, and
// replaced whenever a procedure delivered new values.
//
// The file keeps the size it had when the bank was built: load reads that
// many bytes and save writes that many. The block is at least as large as
// the described parameters need, also when the file is shorter or missing
// (the missing bytes read as zeros).
#ifndef VISION_FILE_PARAMETER_BANK_H
#define VISION_FILE_PARAMETER_BANK_H

#include <cstdlib>
#include <memory>

#include <boost/filesystem/path.hpp>

#include "parameter_bank.h"

class FileParameterBank : public ParameterBank {
public:
	// Named "file: " + path. A file-system error other than a missing file
	// while asking the file's size throws the file-system library's error.
	FileParameterBank(const boost::filesystem::path& file, const pugi::xpath_node_set& variables);
	FileParameterBank(const FileParameterBank&) = delete;
	~FileParameterBank() override;

	// Reads the file's bytes into the block; a file that cannot be read
	// whole leaves the block as it was.
	void load();
	// Replaces the file by the block's first file_size() bytes (written
	// beside it, then renamed over it); a failure is reported on the error
	// stream and leaves the file as it was.
	void save();

	// load, then every parameter as its own input.
	ParameterBank& set_param(HDevEngineCpp::HDevProcedureCall& call) override;
	// The outputs; when new values came, save.
	bool get_param(HDevEngineCpp::HDevProcedureCall& call) override;
	// The bank stays on its own block.
	void attach(char* base) override;

	const boost::filesystem::path& path() const { return path_; }
	size_t file_size() const { return file_size_; }
	const char* buffer() const { return buffer_.get(); }
	// At least file_size() and the end of the impact.
	size_t buffer_size() const { return buffer_size_; }

protected:
	boost::filesystem::path path_;

private:
	// Zeroed through calloc, so that the pages of a large, sparse layout
	// are not touched before a parameter uses them.
	std::unique_ptr<char, decltype(&std::free)> buffer_{nullptr, &std::free};
	size_t buffer_size_ = 0;
	size_t file_size_ = 0;
};

#endif
