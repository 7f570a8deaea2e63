// Binary uploads through the interpreter of a program in offline websocket
// mode. The first byte chooses the upload: bit 0 a diagnosis package (else a
// BMP image), bit 1 the rest as sent (else, for a package, gzip-compressed
// here, so that the tar inside is what varies). Nothing may leave the
// interpreter, every reply is an object whose errors carry an id, the
// program is free afterwards, and nothing appears beside the upload
// directory and the package's place.
#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include "package_extract.h"
#include "vision_program.h"

namespace {

namespace fs = boost::filesystem;

// A plain array: the removal at exit runs after static objects are gone.
char scratch_name[] = "/tmp/zoq-upload-fuzz-XXXXXX";

std::string gzipped(const uint8_t* data, size_t size)
{
	std::string out(size + size / 2 + 1024, '\0');
	size_t used = 0;
	archive* a = archive_write_new();
	if (archive_write_add_filter_gzip(a) != ARCHIVE_OK || archive_write_set_format_raw(a) != ARCHIVE_OK ||
	    archive_write_open_memory(a, &out[0], out.size(), &used) != ARCHIVE_OK)
		std::abort();
	archive_entry* e = archive_entry_new();
	archive_entry_set_filetype(e, AE_IFREG);
	archive_entry_set_size(e, la_int64_t(size));
	if (archive_write_header(a, e) != ARCHIVE_OK ||
	    (size && archive_write_data(a, data, size) != la_ssize_t(size)) || archive_write_close(a) != ARCHIVE_OK)
		std::abort();
	archive_entry_free(e);
	archive_write_free(a);
	out.resize(used);
	return out;
}

struct Target {
	Target() : program(HalconDebug{}, boost::none)
	{
		if (!mkdtemp(scratch_name))
			std::abort();
		std::atexit([] { fs::remove_all(scratch_name); });
		upload_places().private_dir = std::string(scratch_name) + "/upload";
		upload_places().package_dir = std::string(scratch_name) + "/VP";
		std::clog.rdbuf(log.rdbuf());
		program.json_signal.connect([](nlohmann::json reply) {
			if (!reply.is_object() || !reply["meta"].is_object())
				std::abort();
			if (reply["meta"].contains("error") && !reply["meta"]["errorId"].is_number_unsigned())
				std::abort();
		});
		program.json_interpreter({{"meta", {{"control", "start websocket mode"}, {"offline", true}}}});
	}
	std::ostringstream log;
	VisionProgram program;
};

// Only the upload directory and the package's place may exist there.
void check_scratch()
{
	for (const fs::directory_entry& e : fs::directory_iterator(scratch_name)) {
		const std::string name = e.path().filename().string();
		if (name != "upload" && name != "VP")
			std::abort();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static Target target;
	if (size == 0)
		return 0;
	const bool package = data[0] & 1, as_sent = data[0] & 2;
	std::string payload = package && !as_sent ? gzipped(data + 1, size - 1)
						  : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
	target.program.json_interpreter(
		{{"meta", {{"command", "open_image"}}}, {"param", {{"transfer", package ? "tgz" : "bmp"}}}});
	target.program.binary_interpreter(std::move(payload));
	if (target.program.busy || !target.program.mutex.try_lock())
		std::abort();
	target.program.mutex.unlock();
	check_scratch();
	target.log.str("");
	return 0;
}
