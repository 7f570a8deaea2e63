// "image_acquisition" and "get_pixel_values": the acquisition configuration
// of the websocket memory, and grey values of its image.
#include <cstddef>
#include <cstdint>
#include <string>

#include "acq_config_json.h"
#include "command_errors.h"
#include "fpga_data.h"
#include "json_numbers.h"
#include "vision_program.h"
#include "websocket_binding.h"
#include "wsmem_config.h"

using nlohmann::json;

namespace {

// Points of one get_pixel_values request: its reply holds three numbers per
// point (some 32 bytes of values and up to 20 bytes of text) and goes to
// every client.
constexpr std::size_t max_pixel_points = std::size_t(1) << 21;

} // namespace

json VisionProgram::ws_iacfg(json& request)
{
	const std::string command = "image_acquisition";
	if (!wsmem_has_input(*this))
		return no_input_reply(*this, command);
	if (request.contains("param")) {
		if (boost::optional<json> refused = replace_wsmem_config(*this, command, request["param"]))
			return *refused;
	}
	return {{"meta", reply_meta(command, 0, false)}, {"param", acq_config_to_js(&wsmem->config->v100)}};
}

json VisionProgram::ws_pixel_values(json& request)
{
	const std::string command = "get_pixel_values";
	if (!wsmem_has_input(*this))
		return no_input_reply(*this, command);
	if (!request.contains("param"))
		return error_reply(*this, command, command_error::missing_parameters, "missing parameters");
	const json& param = request["param"];
	if (!param.is_object() || !param.contains("x") || !param.contains("y") || param["x"].empty() ||
	    param["y"].empty())
		return error_reply(*this, command, command_error::missing_coordinates, "missing x/y");
	const json &xs = param["x"], &ys = param["y"];
	if (xs.size() != ys.size())
		return error_reply(*this, command, command_error::coordinate_lengths, "∥x∥ != ∥y∥");
	if (xs.size() > max_pixel_points)
		return error_reply(*this, command, command_error::coordinate_lengths,
				   "more than " + std::to_string(max_pixel_points) + " points");

	const uint64_t width = wsmem->config->v100.imageWidth, height = wsmem->config->v100.imageHeight;
	const BlockSection image = find_section(wsmem->input_block(), DATA_ID_IMAGE);
	json::array_t x_out, y_out, v_out;
	x_out.reserve(xs.size());
	y_out.reserve(xs.size());
	v_out.reserve(xs.size());
	for (size_t i = 0; i < xs.size(); ++i) {
		const int64_t x = json_integer<int64_t>(xs[i]), y = json_integer<int64_t>(ys[i]);
		// negative coordinates fail as large unsigned ones
		const uint64_t ux = uint64_t(x), uy = uint64_t(y);
		if (ux >= width || uy >= height || !image || uy * width + ux >= image.length)
			return error_reply(*this, command, command_error::coordinate_range, "x/y out of range");
		// made in place: no value made and moved for each of millions
		x_out.emplace_back(x);
		y_out.emplace_back(y);
		v_out.emplace_back(unsigned(uint8_t(image.data[uy * width + ux])));
	}
	json values = json::object();
	values["x"] = std::move(x_out);
	values["y"] = std::move(y_out);
	values["v"] = std::move(v_out);
	json reply = json::object();
	reply["meta"] = reply_meta(command, 0, false);
	reply["param"] = std::move(values);
	return reply;
}
