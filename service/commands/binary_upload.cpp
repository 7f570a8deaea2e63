/*
 * Fills the websocket input block from an upload held in memory, either straight from BMP bytes or
 * from the diag.bmp of a package whose program is installed and loaded first. Both paths read the
 * image through read_image and end in done_reply; failures they foresee return an error reply
 * early. Other exceptions reach hold_and_upload, which answers them. Both use program.wsmem, so
 * run_upload checks for the input block beforehand.
 */
#include "binary_upload.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "block_errors.h"
#include "command_errors.h"
#include "diagnosis_bmp.h"
#include "fpga_data.h"
#include "package_extract.h"
#include "vision_program.h"
#include "websocket_binding.h"

using nlohmann::json;

namespace {

// An upload completes the "open_image" that announced it.
constexpr const char* upload_command = "open_image";

// The image's failure as the tool is told it, or none when it was read.
std::string read_image(VisionProgram& program, std::istream& in, const std::string& source)
{
	try {
		read_diagnosis_bmp(in, program.wsmem->input_block());
		return {};
	} catch (const ReadFailure&) {
		return source + " read failure!";
	} catch (const ImageSize& e) {
		return source + " image consists of " + std::to_string(e.image_bytes) + " bytes, but only " +
		       std::to_string(e.capacity) + " bytes of storage are present!";
	}
}

json done_reply(VisionProgram& program)
{
	// Reached on success only: a failed upload leaves the announcement standing, while after this
	// another binary message counts as unexpected until one is announced again.
	program.binary_transfer = BinaryTransfer::none;
	return {{"meta", program.reply_meta(upload_command, 0, false)}};
}

// The package's program, as "init_vp" loads one, with its image.
void load_package(VisionProgram& program, const std::string& directory)
{
	program.load(directory);
	program.init_vfs(nullptr);
	// The output block must hold the results plus ID_HEADER_DATA_OFFSET bytes. The throw passes
	// through upload_package, and nothing here takes back the package already installed.
	if (!program.init_result_block(program.wsmem->output.get(), program.wsmem->output_size, true))
		throw SizeMismatch(uint32_t(program.results_length() + ID_HEADER_DATA_OFFSET),
				   uint32_t(program.wsmem->output_size));
	ProgramOnWsmem bound(program, false);
}

} // namespace

json upload_bmp(VisionProgram& program, const std::string& data)
{
	std::clog << " loading image data ... " << std::endl;
	std::istringstream in(data, std::ios::binary);
	const std::string failure = read_image(program, in, "binary image");
	if (!failure.empty())
		return error_reply(program, upload_command, command_error::image_file, failure);
	program.keep_wsmem = true;
	program.keep_image = true;
	return done_reply(program);
}

json upload_package(VisionProgram& program, const std::string& data)
{
	std::clog << " and here's a tgz." << std::endl;
	// run_upload has checked the input block only, but load_package needs the output block too.
	// Checking before install_package means nothing is installed when it is absent.
	if (!program.wsmem->output)
		return no_input_reply(program, upload_command);
	const UploadPlaces& places = upload_places();
	try {
		install_package(data, places);
	} catch (const PackageRefused& e) {
		std::clog << " error while extracting diag-pkg: " << e.what() << std::endl;
		return error_reply(program, upload_command, command_error::package_refused,
				   std::string("diagnosis package refused: ") + e.what());
	}
	std::clog << "written to '" << places.package_dir << "' and untarred." << std::endl;
	load_package(program, places.package_dir);
	std::clog << "initialized for use, now loading diag.bmp from package..." << std::endl;
	const std::string image = places.package_dir + "/diag.bmp";
	std::ifstream in(image, std::ios::binary);
	// A file that cannot be opened is reported without a read. After either failure the package's
	// program stays loaded, but the keep flags below are not set.
	const std::string failure = in ? read_image(program, in, "file " + image) : "file " + image + " does not exist.";
	if (!failure.empty())
		return error_reply(program, upload_command, command_error::image_file, failure);
	std::clog << " system is ready for diagnosis." << std::endl;
	for (bool* flag : {&program.keep_wsmem, &program.keep_sync, &program.keep_nettime, &program.keep_config,
			   &program.keep_image})
		*flag = true;
	return done_reply(program);
}
