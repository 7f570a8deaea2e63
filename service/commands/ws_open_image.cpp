// "open_image": the image transfer options, the announcement of a binary
// upload, the acquisition configuration, and the image itself: online an
// image request that the next image run answers, offline an image file
// loaded into the websocket memory and sent back at once.
#include <iostream>
#include <string>

#include <boost/algorithm/string/predicate.hpp>

#include "block_errors.h"
#include "bmp_wrapper.h"
#include "command_errors.h"
#include "diagnosis_bmp.h"
#include "fpga_data.h"
#include "jpg_wrapper.h"
#include "json_numbers.h"
#include "vision_program.h"
#include "websocket_binding.h"
#include "wsmem_config.h"

using nlohmann::json;

namespace {

// A key that is absent leaves its flag as an earlier request set it. "keep_buffer" is read first
// as the common value and the single keys then override it, so {"keep_buffer": true, "keep_image":
// false} ends with five flags true and keep_image false.
void read_keep_flags(VisionProgram& vp, const json& param)
{
	if (param.contains("keep_buffer")) {
		const bool all = param["keep_buffer"].get<bool>();
		for (bool* flag : {&vp.keep_wsmem, &vp.keep_sync, &vp.keep_nettime, &vp.keep_config, &vp.keep_image,
				   &vp.keep_buffer})
			*flag = all;
	}
	// The entries hold references, so the loop writes straight into the program's members.
	// perform_cyclic stands only in this table, so "keep_buffer" does not touch it.
	const struct {
		const char* key;
		bool& flag;
	} single[] = {{"keep_wsmem", vp.keep_wsmem},   {"keep_image", vp.keep_image},
		      {"keep_sync", vp.keep_sync},     {"keep_nettime", vp.keep_nettime},
		      {"keep_config", vp.keep_config}, {"perform_cyclic", vp.perform_cyclic}};
	for (const auto& s : single)
		if (param.contains(s.key))
			s.flag = param[s.key].get<bool>();
}

// The image file's failure as the tool is told it, or none when it loaded.
std::string load_image(VisionProgram& vp, const std::string& path)
{
	// Only these three failures become a text for the tool; any other exception leaves the
	// function and the command.
	try {
		load_diagnosis_bmp(path, vp.wsmem->input_block());
		return {};
	} catch (const FileMissing&) {
		return "file " + path + " does not exist.";
	} catch (const ReadFailure&) {
		return "file " + path + " read failure!";
	} catch (const ImageSize& e) {
		return "file " + path + " image consists of " + std::to_string(e.image_bytes) + " bytes, but only " +
		       std::to_string(e.capacity) + " bytes of storage are present!";
	}
}

// The image of DataId 1 on the BMP or JPEG signal; the caller made sure
// that the configuration's image lies inside the section.
void send_image(VisionProgram& vp)
{
	const ipsm_acq_config_versioned& config = *vp.wsmem->config;
	const char* pixels = find_section(vp.wsmem->input_block(), DATA_ID_IMAGE).data;
	// Whatever is not bmp goes out as JPEG.
	if (vp.transfer.format == DeliveryFormat::bmp) {
		BmpWrapper bmp(pixels, config);
		vp.bmp_signal(bmp);
		return;
	}
	// The product is formed in size_t, not in int; 1280 x 1024 gives 1310720.
	const int width = config.v100.imageWidth, height = config.v100.imageHeight;
	JpgWrapper jpg(PixelSource(0, pixels), width, height, size_t(width) * height, vp.transfer.quality);
	vp.jpg_signal(jpg);
}

} // namespace

json VisionProgram::ws_open_image(json& request)
{
	const std::string command = "open_image";
	// A missing "param", or one that is not an object, counts as an empty object, so every
	// contains() below is false and the stored options stay as they are.
	const json param = request.contains("param") && request["param"].is_object() ? request["param"] : json::object();

	// The keep flags and the transfer kind are stored before the checks further down, so they stay
	// in force even when the request is then refused.
	read_keep_flags(*this, param);
	if (param.contains("transfer"))
		binary_transfer = binary_transfer_from_string(param["transfer"].get<std::string>());
	const std::string path = param.contains("path") ? param["path"].get<std::string>() : std::string();
	// A value in the optional is the finished error reply; an empty one means carry on. The
	// offline branch sends the image by this configuration, so it has to be replaced first.
	if (param.contains("image_acquisition")) {
		if (boost::optional<json> refused = replace_wsmem_config(*this, command, param["image_acquisition"]))
			return *refused;
	}
	if (param.contains("type")) {
		const std::string type = param["type"].get<std::string>();
		// The comparison ignores case, and any other type keeps the current format. "quality" is
		// read only together with jpg.
		if (boost::iequals(type, "jpg")) {
			transfer.format = DeliveryFormat::jpg;
			if (param.contains("quality")) {
				const int64_t quality = json_integer<int64_t>(param["quality"]);
				// The range is checked on the 64-bit value, before the cast to int: 4294967346
				// would otherwise come out as 50.
				if (quality < 1 || quality > 100) {
					std::clog << "invalid JPEG quality " << quality << std::endl;
					return error_reply(*this, command, command_error::input_data,
							   "error in input data: quality value");
				}
				transfer.quality = int(quality);
			}
		} else if (boost::iequals(type, "bmp")) {
			transfer.format = DeliveryFormat::bmp;
		}
	}

	// Online, "path" is not used. An announced upload answers with active 0 and requests no image;
	// otherwise an acquisition configuration is required, image_request is set and active is 1. A
	// request without "transfer" goes by the kind stored earlier.
	if (!offline) {
		const bool announced = binary_transfer != BinaryTransfer::none;
		if (!announced && !acq_config)
			return error_reply(*this, command, command_error::no_input_block,
					   command_error::text_no_acq_config);
		if (!announced)
			image_request = true;
		return {{"meta", {{"command", request["meta"]["command"]}, {"active", announced ? 0 : 1}}}};
	}

	// Offline without a path, the command ends here and only reports the options as they now
	// stand.
	json reply = {{"meta", reply_meta(command, 0, false)}, {"param", transfer_options_json()}};
	if (path.empty())
		return reply;
	// load_image writes into the input block, so its presence is checked first.
	if (!wsmem_has_input(*this))
		return no_input_reply(*this, command);
	const std::string failure = load_image(*this, path);
	if (!failure.empty())
		return error_reply(*this, command, command_error::image_file, failure);
	// send_image relies on this check and does not repeat it.
	if (!wsmem_image_fits(*this))
		return error_reply(*this, command, command_error::input_data,
				   "error in input data: imageWidth x imageHeight exceeds the image section");
	// The tool gets three things in order: this JSON with active 1, the image signal, and the same
	// JSON with active 0 as the command's reply.
	reply["meta"]["active"] = 1;
	json_signal(reply);
	send_image(*this);
	reply["meta"]["active"] = 0;
	return reply;
}
