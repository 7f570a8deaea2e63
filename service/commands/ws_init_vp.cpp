// "init_vp": another vision program from a directory of the camera, loaded
// while a configuration tool drives the program offline.
#include <HDevEngineCpp.h>

#include "block_errors.h"
#include "command_errors.h"
#include "fpga_data.h"
#include "vision_program.h"
#include "websocket_binding.h"

using nlohmann::json;

json VisionProgram::ws_init_vp(json& request)
{
	const std::string command = "init_vp";
	if (!offline)
		return error_reply(*this, command, command_error::online_mode,
				   "cannot manipulate vision programs in online mode!");
	try {
		const std::string path = request.at("param").at("path").get<std::string>();
		load(path);
		// to their first stop; the first command that runs them binds them
		init_vfs(nullptr);
		// A program whose outputs do not fit the host result block is
		// refused before its directory is written there.
		if (!init_result_block(wsmem->output.get(), wsmem->output_size, true))
			throw SizeMismatch(uint32_t(results_length() + ID_HEADER_DATA_OFFSET), uint32_t(wsmem->output_size));
		// Its banks must fit the host blocks (SizeMismatch otherwise);
		// every command binds them anew for its own work.
		ProgramOnWsmem bound(*this, false);
	} catch (const HDevEngineCpp::HDevEngineException& e) {
		return error_reply(*this, command, command_error::engine_adding_vf,
				   std::string("caught exception while adding VF: ") + e.CategoryText() + " " + e.Message());
	}
	return {{"meta", status_meta(command, 0, true)}};
}
