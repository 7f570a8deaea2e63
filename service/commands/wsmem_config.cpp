/*
 * Takes an acquisition configuration from JSON into the websocket memory and tests whether its
 * image fits. The form is read and checked in a separate object, which is swapped in just before
 * the input block is indexed. A failed indexing swaps the old one back.
 */
#include "wsmem_config.h"

#include <iostream>
#include <memory>
#include <utility>

#include "acq_config_json.h"
#include "block_errors.h"
#include "command_errors.h"
#include "fpga_data.h"
#include "vision_program.h"
#include "websocket_binding.h"

using nlohmann::json;

boost::optional<json> replace_wsmem_config(VisionProgram& program, const std::string& command, const json& config)
{
	if (!wsmem_has_input(program))
		return no_input_reply(program, command);
	auto fresh = std::make_unique<ipsm_acq_config_versioned>();
	try {
		fresh->v100 = acq_config_from_js(config);
	} catch (const json::exception& e) {
		std::clog << "error during acq_config_from_js: " << e.what() << std::endl;
		return error_reply(program, command, command_error::input_data,
				   std::string("error in input data: ") + e.what());
	}
	ImageProcessingMem& mem = *program.wsmem;
	const auto refuse = [&] {
		return error_reply(program, command, command_error::input_data,
				   "error in input data: image_acquisition does not fit the input block");
	};
	if (VisionProgram::check_acq_config(*fresh, mem.input_size, mem.output_size) != VSM_ACQ_ACCEPTED)
		return refuse();
	// From here fresh holds the previous configuration, possibly null, for the handlers below to
	// restore.
	std::swap(mem.config, fresh);
	try {
		mem.index_input(1792, 2048, 4, 1024);
	} catch (const SizeMismatch&) {
		// the directory is left as it was: so is the configuration
		std::swap(mem.config, fresh);
		return refuse();
	} catch (...) {
		std::swap(mem.config, fresh);
		throw;
	}
	return boost::none;
}

bool wsmem_image_fits(const VisionProgram& program)
{
	const ImageProcessingMem& mem = *program.wsmem;
	if (!mem.config)
		return false;
	const BlockSection image = find_section(mem.input_block(), DATA_ID_IMAGE);
	// Widened before multiplying: 65535 x 65535 is 4294836225, more than a 32-bit int, the type
	// both factors would promote to, can hold.
	const size_t pixels = size_t(mem.config->v100.imageWidth) * mem.config->v100.imageHeight;
	return image && pixels <= image.length;
}
