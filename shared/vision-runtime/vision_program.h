// VisionProgram: the loaded vision program. It holds the program's
// description, its procedure engine, its vision functions (by execution
// order, which is the run order, and by instance name), the three banks of
// the program's own ports ("all VP inputs", "all VP outputs", "all VP
// variables"), the host blocks of websocket mode (wsmem), the state that an
// image run and the websocket commands share, and the three signals through
// which the program sends replies and images to the websocket server.
//
// Threads: the manager's receive thread runs the image runs (perform) and
// the entry points; the websocket server's thread runs the commands. They
// meet only through mutex, busy and condition: a run try-locks the mutex
// and fails at once with BusyVP when it is held or busy is set; a command,
// the acquisition configuration and the start and shutdown of programs take
// the mutex and wait on condition while busy is set. A run notifies
// condition before it clears busy and releases the mutex.
//
// Sources: vision_program.cpp (construction, loading, compatibility),
// vision_program_outputs.cpp (result block and special outputs),
// vision_program_perform.cpp (image runs), vision_program_signals.cpp
// (output signals and their connections). The members marked "command
// layer" are defined in service/commands/.
#ifndef VISION_VISION_PROGRAM_H
#define VISION_VISION_PROGRAM_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/optional.hpp>
#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "acq_config_json.h"
#include "block_binding.h"
#include "image_processing_mem.h"
#include "online_vsm.h"
#include "parameter.h"
#include "parameter_bank.h"
#include "procedure_engine.h"
#include "runtime_enums.h"
#include "vp_meta.h"

class BmpWrapper;
class JpgWrapper;
class VisionFunction;
struct IPS_COM_DIR;

// The image library's remote-debug settings handed to every engine the
// program makes; the entry points always pass debugging off.
struct HalconDebug {
	bool enable = false;
	uint16_t port = 0;
	std::string password;
};

class VisionProgram {
public:
	// No standard base: thrown by value, known by type.
	class NoVF {};
	class NotCompatible {
	public:
		NotCompatible(uint8_t camera_model, int function)
			: camera_model(camera_model), function(function)
		{
		}
		uint8_t camera_model;
		int function; // 0: the program itself
	};
	class BusyVP {};

	using Functions = std::map<uint8_t, std::unique_ptr<VisionFunction>>;

	// An empty program (no description, no functions, no engine), loaded
	// from directory when one is given and it holds VP-config.xml. The
	// description's and functions' errors pass out.
	VisionProgram(const HalconDebug& debug, const boost::optional<std::string>& directory);
	VisionProgram(const VisionProgram&) = delete;
	VisionProgram& operator=(const VisionProgram&) = delete;
	// Functions first, the engine last (its settings go only after every
	// procedure of the functions is released). Raises nothing.
	~VisionProgram();

	// Life cycle.
	// Description, engine, special outputs, variables, functions. A second
	// load starts from an empty program (functions, banks, variables and
	// compatibility cleared): init_vp and diagnosis packages load into the
	// program that runs. Result blocks are laid out for the old outputs
	// until the new ones stand (for none when the load fails before).
	void load(const std::string& directory);
	// What the constructor does with a directory: remembers it and loads
	// the program when it holds VP-config.xml. The loading errors pass out;
	// the outputs' layout stays as far as loading laid it out.
	void load_directory(const std::string& directory);
	bool reload_meta(boost::optional<std::string> directory);
	void renew_engine();
	void bind_special_outputs();
	void allocate_variables();
	void load_functions(const std::string& directory);
	// -1 not known yet, 0 not compatible (incompatible_function says
	// which; 0 the program), 1 compatible.
	int check_compatibility(bool quiet);
	// 0, 1 and 254; another value raises std::runtime_error "invalid
	// uint8_t CameraModel representation N" and changes nothing. Waits
	// until no command or run holds the program (camera_model and
	// compatible are guarded by mutex).
	void set_camera_model(uint8_t model);

	// Result block: the directory (DataId 256 from byte 512, as long as
	// the outputs need), the section zeroed with zero. The size-checked
	// form writes nothing and answers null when the outputs do not fit a
	// block of size bytes.
	char* init_result_block(void* block, bool zero);
	char* init_result_block(void* block, size_t size, bool zero);
	// Bytes of the result section that the outputs need.
	size_t results_length() const;
	// The special outputs. Their locations (cycle_time_data, status_data,
	// net_time_data) belong to the manager's thread: image runs locate them
	// before they take the lock, so a websocket command must not change
	// them (it binds the banks with bind_program_banks, not bind_memory).
	// Runs locate them from output_layout, never from the parameters,
	// which a load on another thread destroys.
	void refresh_special_outputs();
	// The three special outputs located in a result block (DataId 256 at
	// their offsets) without attaching any bank; outputs outside the
	// section stay unlocated. So a run that fails before binding still
	// reports its status.
	void locate_special_outputs(const DataBlock& result);
	void set_nettime(int32_t value);
	// Into every 16-bit word located for it (one, but the whole section
	// while status_in_every_word holds).
	void set_status(uint16_t value);
	void set_cycletime(uint16_t value);
	void release_outputs();

	// The program's banks on a pair of blocks (inputs on DataId 2, outputs
	// on DataId 256, zeroed with zero); null blocks detach. Binding the
	// outputs refreshes the special outputs.
	void bind_memory(const DataBlock& input, const DataBlock& output, bool zero);

	// Functions to their first stop: VFMissing "" for a null function or
	// a program without functions; std::out_of_range "map::at" for an
	// absent name or number.
	void init_vf(const void* input_block, VisionFunction* function);
	void init_vf(const void* input_block, const std::string& name);
	void init_vf(const void* input_block, uint8_t number);
	void init_vfs(const void* input_block);
	void shutdown_vfs();

	// Acquisition configuration: checks config against blocks of these
	// sizes (the image of imageWidthMax x imageHeightMax holding
	// imageWidth x imageHeight behind the input sections) and, when it
	// fits, waits for the program, copies config, renews the host blocks
	// when their sizes or image changed and hands the copy to every
	// function. One of the VSM_ACQ_ codes; a refusal changes nothing.
	int set_acq_config(const ipsm_acq_config_versioned& config, size_t input_size, size_t result_size);
	// The check alone.
	static int check_acq_config(const ipsm_acq_config_versioned& config, size_t input_size,
				    size_t result_size);

	// One image run (see the class comment for the lock); failures are
	// exceptions. function: that function only. Without a configuration
	// (acq null and none stored) std::logic_error.
	void perform(void* fpga_input_buf, size_t input_size, void* fpga_output_buf, size_t output_size,
		     ipsm_acq_config_versioned* acq, IPS_COM_DIR* maybe_fpga_input, IPS_COM_DIR* second,
		     int maybe_fpga_index, const boost::optional<uint8_t>& function);
	void perform(void* fpga_input_buf, size_t input_size, void* fpga_output_buf, size_t output_size,
		     ipsm_acq_config_versioned* acq, const boost::optional<uint8_t>& function);
	void perform_vf(void* input, size_t input_size, void* output, size_t output_size,
			ipsm_acq_config_versioned* acq, VisionFunction* function);

	// Waits until no command or run holds the program, and keeps the mutex
	// (the lock given back): how the entry points and the acquisition
	// configuration take the program.
	std::unique_lock<std::mutex> wait_until_idle();

	// The output signals and the server's slots on them.
	void connect_server(std::function<void(const nlohmann::json&)> json_slot,
			    std::function<void(BmpWrapper&)> bmp_slot,
			    std::function<void(JpgWrapper&)> jpg_slot);
	void disconnect_server();

	// Command layer (service/commands/).
	void json_interpreter(nlohmann::json message);
	void binary_interpreter(std::string data);
	nlohmann::json reply_meta(const std::string& command, int64_t active, bool vsm) const;
	nlohmann::json error_meta(const std::string& command, int64_t active, uint32_t error_id,
				  const std::string& error_string, uint8_t error_source) const;
	static nlohmann::json add_error(nlohmann::json meta, uint32_t error_id,
					const std::string& error_string, uint8_t error_source);
	nlohmann::json status_meta(const std::string& command, int64_t active, bool detail) const;
	// One function chosen by "function" of a request's "param", or none
	// (all functions); VFMissing for a name or number the program lacks.
	struct Selection {
		bool selected = false;
		uint8_t number = 0;
		VisionFunction* function = nullptr; // owned by the program
	};
	Selection select_functions(const nlohmann::json& param);
	Selection find_function(const nlohmann::json& value);
	nlohmann::json transfer_options_json() const;
	// The function on the websocket memory's blocks and configuration.
	VisionFunction* bind_vf_wsmem(VisionFunction* function);
	// Program status ("program", with detail "functions") and program
	// state (banks, variables, wirings, websocket memory).
	nlohmann::json status_json(bool detail) const;
	nlohmann::json state_json(bool variables, bool wiring) const;
	// Command handlers: the request in, the complete reply out.
	nlohmann::json ws_get_state(nlohmann::json& request);
	nlohmann::json ws_perform(nlohmann::json& request);
	nlohmann::json ws_perform_vf(VisionFunction* function);
	nlohmann::json ws_open_image(nlohmann::json& request);
	nlohmann::json ws_roi(nlohmann::json& request);
	nlohmann::json vf_roi_json(VisionFunction* function, const nlohmann::json& roi);
	nlohmann::json ws_init_vp(nlohmann::json& request);
	nlohmann::json ws_iacfg(nlohmann::json& request);
	nlohmann::json ws_pixel_values(nlohmann::json& request);
	nlohmann::json ws_document(nlohmann::json& request);
	nlohmann::json document_op(VisionFunction* function, const nlohmann::json& request);
	// Model teaching: the six commands, and the routine each runs on one
	// function (bound to the websocket memory) with the request.
	nlohmann::json ws_add_model(nlohmann::json& request);
	nlohmann::json ws_mod_model(nlohmann::json& request);
	nlohmann::json ws_del_model(nlohmann::json& request);
	nlohmann::json ws_get_models(nlohmann::json& request);
	nlohmann::json ws_get_global_models(nlohmann::json& request);
	nlohmann::json ws_set_global_model(nlohmann::json& request);
	nlohmann::json teach_add_models(VisionFunction* function, const nlohmann::json& request);
	nlohmann::json teach_modify_models(VisionFunction* function, const nlohmann::json& request);
	nlohmann::json teach_remove_models(VisionFunction* function, const nlohmann::json& request);
	nlohmann::json teach_get_models(VisionFunction* function, const nlohmann::json& request);
	nlohmann::json teach_get_lists(VisionFunction* function, const nlohmann::json& request);
	nlohmann::json teach_add_lists(VisionFunction* function, const nlohmann::json& request);

	// Members (the program's state; see the class comment for which lock
	// guards what).
	std::unique_ptr<ProcedureEngine> engine;
	std::unique_ptr<ImageProcessingMem> wsmem; // never null
	Functions functions;
	std::map<std::string, VisionFunction*> functions_by_name; // owned by functions
	bool offline = false;
	bool image_request = false;
	// delivery format, JPEG quality and the keep flags
	TransferOptions transfer;
	bool& keep_wsmem = transfer.keep_wsmem;
	bool& keep_sync = transfer.keep_sync;
	bool& keep_nettime = transfer.keep_nettime;
	bool& keep_config = transfer.keep_config;
	bool& keep_image = transfer.keep_image;
	bool& keep_buffer = transfer.keep_buffer;
	bool perform_cyclic = false;
	BinaryTransfer binary_transfer = BinaryTransfer::none;
	// guarded by mutex, as are compatible and incompatible_function
	CameraModel camera_model = CameraModel::unknown;
	// guarded by mutex
	bool busy = false;
	// Set (under mutex) when the entry points shut the program down: a
	// command that waited for it must not run on it any more.
	bool shut_down = false;
	// Cleared by a failed start: the program stays current but no image
	// runs on it (every run answers NoVF) until another program replaces it.
	bool runnable = true;
	std::string directory;
	std::mutex mutex;
	std::condition_variable condition;
	std::unique_ptr<VisionProgramMeta> meta;
	ParameterBank input_bank{"all VP inputs"};
	ParameterBank output_bank{"all VP outputs"};
	ParameterBank variable_bank{"all VP variables"};
	uint16_t* cycle_time_data = nullptr;
	uint16_t* status_data = nullptr;
	size_t status_words = 0; // the 16-bit words at status_data set_status fills
	int32_t* net_time_data = nullptr;
	Parameter<unsigned short, unsigned short>* cycle_time_param = nullptr; // in output_bank
	Parameter<int, int>* net_time_param = nullptr;
	Parameter<unsigned short, unsigned short>* status_param = nullptr;
	// The result section's length and the special outputs' extents in it,
	// as the last load laid them out (size 0: the program has no such
	// output). The manager's thread lays out result blocks and locates the
	// outputs before a run may take the program, so these are guarded by
	// output_layout_mutex, not by mutex; the banks are not read there.
	struct OutputLayout {
		size_t results_length = 0;
		memory_impact cycle_time{0, 0};
		memory_impact net_time{0, 0};
		memory_impact status{0, 0};
		// No Status can be located: the result section spans the whole
		// result area of the block and the status fills its every 16-bit
		// word, so that the master reads it wherever it looks.
		bool status_in_every_word = false;
	};
	OutputLayout output_layout;
	mutable std::mutex output_layout_mutex;
	void publish_output_layout();
	void publish_output_layout(const OutputLayout& layout);
	OutputLayout current_output_layout() const;
	// After a start that failed, with this program staying current: no
	// image runs on it any more (runnable cleared), and result blocks are
	// laid out so that the master sees every image fail: as failed (the
	// outputs of the program that did not start, when its loading laid
	// them out with a Status), else as this program's own when they hold a
	// Status, else with the status in every word.
	void stand_in_for_failed_start(const OutputLayout& failed);
	std::unique_ptr<char[]> variables_block;
	// The configuration the program was given (a copy), and where runs
	// without their own take it from: null until one was given.
	ipsm_acq_config_versioned acq_config_copy{};
	ipsm_acq_config_versioned* acq_config = nullptr;
	int compatible = -1;
	int incompatible_function = 0;
	HalconDebug debug;
	// Replies by reference: one may hold megabytes of values.
	boost::signals2::signal<void(const nlohmann::json&)> json_signal;
	boost::signals2::signal<void(BmpWrapper&)> bmp_signal;
	boost::signals2::signal<void(JpgWrapper&)> jpg_signal;

private:
	void clear_loaded();
	// The result directory with a section of length bytes from byte 512.
	char* write_result_block(void* block, uint32_t length, bool zero);
	void deliver_image(void* input, size_t input_size, void* output, size_t output_size,
			   IPS_COM_DIR* maybe_fpga_input, int maybe_fpga_index, bool& cyclic);
	void run_functions(void* input, size_t input_size, void* output, size_t output_size,
			   ipsm_acq_config_versioned* acq, const boost::optional<uint8_t>& function);

	boost::signals2::connection json_connection_;
	boost::signals2::connection bmp_connection_;
	boost::signals2::connection jpg_connection_;
};

#endif
