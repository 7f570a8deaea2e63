/*
 * Maps command names to VisionProgram member functions through a constant table, scanned from the
 * top with an exact, case-sensitive comparison.
 */
#include "command_table.h"

#include "command_errors.h"
#include "vision_program.h"

namespace {

// An empty last column gives error_id 0 and a null context, so the context must not be used before
// error_id is checked.
const CommandEntry command_table[] = {
	{"open_image", &VisionProgram::ws_open_image, {}},
	{"execute", &VisionProgram::ws_perform, {command_error::engine_execute, "_execute"}},
	{"get_state", &VisionProgram::ws_get_state, {}},
	{"ROI", &VisionProgram::ws_roi, {}},
	{"init_vp", &VisionProgram::ws_init_vp, {}},
	{"teach_model", &VisionProgram::ws_add_model, {}},
	{"modify_model", &VisionProgram::ws_mod_model, {}},
	{"remove_model", &VisionProgram::ws_del_model, {}},
	{"get_models", &VisionProgram::ws_get_models, {command_error::engine_get_models, "get_models"}},
	{"get_global_models", &VisionProgram::ws_get_global_models, {command_error::engine_get_global_models, "get_global_models"}},
	{"set_global_model", &VisionProgram::ws_set_global_model, {command_error::engine_set_global_model, "set_global_model"}},
	{"image_acquisition", &VisionProgram::ws_iacfg, {}},
	{"get_pixel_values", &VisionProgram::ws_pixel_values, {}},
	{"document", &VisionProgram::ws_document, {}},
};

} // namespace

// The result points into the static table: it stays valid for the whole run and is not the
// caller's to free.
const CommandEntry* find_command(const std::string& name)
{
	for (const CommandEntry& entry : command_table)
		if (name == entry.name)
			return &entry;
	return nullptr;
}
