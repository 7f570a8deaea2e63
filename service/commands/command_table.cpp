#include "command_table.h"

#include "command_errors.h"

namespace {

const CommandEntry command_table[] = {
	{"open_image", nullptr, {}},
	{"execute", nullptr, {command_error::engine_execute, "_execute"}},
	{"get_state", nullptr, {}},
	{"ROI", nullptr, {}},
	{"init_vp", nullptr, {}},
	{"teach_model", nullptr, {}},
	{"modify_model", nullptr, {}},
	{"remove_model", nullptr, {}},
	{"get_models", nullptr, {command_error::engine_get_models, "get_models"}},
	{"get_global_models", nullptr, {command_error::engine_get_global_models, "get_global_models"}},
	{"set_global_model", nullptr, {command_error::engine_set_global_model, "set_global_model"}},
	{"image_acquisition", nullptr, {}},
	{"get_pixel_values", nullptr, {}},
	{"document", nullptr, {}},
};

} // namespace

const CommandEntry* find_command(const std::string& name)
{
	for (const CommandEntry& entry : command_table)
		if (name == entry.name)
			return &entry;
	return nullptr;
}
