// The error ids of the websocket command layer and the texts that go with
// them. A reply carries the id as "errorId", the text as "errorString" and
// the function concerned (0: the program or the request) as "errorSource".
// 77733 (a text message that is not JSON) belongs to the websocket server.
#ifndef VISION_COMMANDS_COMMAND_ERRORS_H
#define VISION_COMMANDS_COMMAND_ERRORS_H

namespace command_error {

// The interpreter's own.
constexpr unsigned unknown_command = 77117;      // "unknown /meta/command: '" + command + "'"
// Ours: a failure that no handler turned into a reply ("command failed: "
// + what); the program is released as after any command.
constexpr unsigned command_failed = 77118;
// Ours: the command waited for a program that was shut down meanwhile
// (the next program loads); it was not run.
constexpr unsigned program_shut_down = 77119;

// Requests.
constexpr unsigned broken_json = 77154;          // "Broken JSON encountered: " + what
constexpr unsigned empty_roi = 77155;            // "empty surfaced ROI passed[.]"
constexpr unsigned invalid_selection = 77156;    // "invalid function selection: " + what
constexpr unsigned selection_required = 77157;   // "VF selection required!"
constexpr unsigned missing_parameters = 77293;   // get_pixel_values
constexpr unsigned missing_coordinates = 77294;
constexpr unsigned coordinate_lengths = 77295;
constexpr unsigned coordinate_range = 77296;
constexpr unsigned input_data = 77391;           // "error in input data: " + what
constexpr unsigned multiple_rois = 77412;        // "Cannot set multiple ROIs!"
constexpr unsigned online_mode = 77413;          // "cannot manipulate vision programs in online mode!"

// The image library's engine.
constexpr unsigned engine_adding_vf = 77414;     // init_vp
constexpr unsigned engine_get_models = 77415;
constexpr unsigned engine_get_global_models = 77416;
constexpr unsigned engine_set_global_model = 77417;
constexpr unsigned engine_execute = 77552;

// Program state.
constexpr unsigned image_file = 77554;
constexpr unsigned no_input_block = 77556;       // text_no_input_block / text_no_config
constexpr unsigned not_compatible = 77557;
constexpr unsigned document = 77651;

// Teaching and uploads.
constexpr unsigned feature_mismatch = 77913;
constexpr unsigned consistency = 77914;
constexpr unsigned unexpected_binary = 77919;    // "unexpected binary data received"

constexpr const char* text_no_input_block = "!wsmem->active || !wsmem->input";
constexpr const char* text_no_config = "!wsmem->active || !wsmem->config";
// Online, before the runtime accepted any acquisition configuration: an
// image run would have no image geometry to deliver.
constexpr const char* text_no_acq_config = "no acquisition configuration accepted yet";

} // namespace command_error

#endif
