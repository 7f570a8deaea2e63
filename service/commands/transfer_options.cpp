/*
 * Gives the program's transfer options as JSON, leaving the program unchanged.
 */
#include "vision_program.h"

nlohmann::json VisionProgram::transfer_options_json() const
{
	return transfer_options_to_js(transfer);
}
