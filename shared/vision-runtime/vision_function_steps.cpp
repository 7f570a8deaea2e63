// The step machine of a vision function, and its binding to the blocks of a
// run: the image wrapped in place, the port banks on the sections.
#include "vision_function.h"

#include <iostream>
#include <string>

#include "block_errors.h"
#include "fpga_data.h"
#include "procedure_runner.h"
#include "vf_errors.h"

namespace {

// Clears the peek flag however stepping ends.
class PeekScope {
public:
	explicit PeekScope(VisionFunction& vf) : vf_(vf) { vf_.set_peek(true); }
	~PeekScope() { vf_.set_peek(false); }
	// A copy would clear the flag when it is destroyed, while the first scope is still stepping.
	PeekScope(const PeekScope&) = delete;
	PeekScope& operator=(const PeekScope&) = delete;

private:
	VisionFunction& vf_;
};

} // namespace

std::string VisionFunction::error_string()
{
	return global_error_string(*engine_);
}

// Ends a step. An error recorded during it is thrown before state_ changes, so the function stays
// in the state that failed. Otherwise progress is passed through: 1 tells a caller's loop to go
// on, 0 to stop.
int VisionFunction::set_state(int new_state, int progress)
{
	if (last_error_id_ != 0)
		throw VFError(number_, last_error_id_, error_string());
	state_ = new_state;
	return progress;
}

bool VisionFunction::volatiles_changed()
{
	return !volatiles_->params().empty() && volatiles_->changed();
}

// Runs one state per call. From start without peek the calls return 1, 1, 1 and 0: the fourth runs
// execute(), so a loop until 0, as in init_vf, includes one execution.
int VisionFunction::step(int)
{
	switch (VFStepState(state_)) {
	case VFStepState::unset:
		throw std::runtime_error("invalid 'unset' state in VisionFunction::step()");
	case VFStepState::start:
		return set_state(int(VFStepState::init), 1);
	case VFStepState::init:
		// The init procedure needs the function bound to an input block.
		if (!volatiles_->base())
			return 0;
		init();
		return set_state(int(peek_ ? VFStepState::peek_pv : VFStepState::set_params), 1);
	case VFStepState::peek_pv:
		peek_pv();
		return set_state(int(VFStepState::set_params), 1);
	case VFStepState::set_params:
		// Without a block, a function with volatiles stays in this state and answers 0; a later
		// call tries again once they are attached.
		if (!volatiles_->params().empty() && !volatiles_->base())
			return 0;
		set_parameters();
		return set_state(int(VFStepState::execute), 1);
	case VFStepState::execute:
		if (volatiles_changed()) {
			if (peek_) {
				peek_pv();
				set_state(int(VFStepState::execute), 0);
			}
			set_parameters();
			// The state does not change here. The call is made for its error check, so that
			// execute() never runs after set_parameters() recorded an error.
			set_state(int(VFStepState::execute), 0);
		}
		execute();
		return set_state(int(VFStepState::execute), 0);
	case VFStepState::finalize:
		finalize();
		return set_state(int(VFStepState::end), 1);
	case VFStepState::end:
		state_ = int32_t(VFStepState::unset);
		return 0;
	}
	return 0;
}

int VisionFunction::step_to_execute()
{
	PeekScope peek(*this);
	for (;;) {
		// Tested before stepping, so that execute() itself is not run. From start, the steps are
		// start, init, peek_pv and set_params; a 0 means that a block is still needed.
		if (state_ > int32_t(VFStepState::set_params))
			return 1;
		if (step(0) == 0)
			return 0;
	}
}

void VisionFunction::shutdown()
{
	switch (VFStepState(state_)) {
	case VFStepState::peek_pv:
	case VFStepState::set_params:
	case VFStepState::execute:
		// Set before finalize() runs: if that fails, a second shutdown only logs and does not
		// finalize again.
		state_ = int32_t(VFStepState::finalize);
		finalize();
		set_state(int(VFStepState::end), 1);
		break;
	case VFStepState::finalize:
	case VFStepState::end:
		std::clog << "unexpected finalized state when shutting down" << std::endl;
		break;
	default:
		break;
	}
}

void VisionFunction::input_images(const void* image, const ipsm_acq_config_versioned* config)
{
	if (!image || !config || config->version != IPSM_ACQ_CONFIG_VERSION_100) {
		input_images_.reset();
		return;
	}
	const ipsm_acq_config_v100& c = config->v100;
	if (c.imageWidth == 0 || c.imageHeight == 0)
		throw std::runtime_error("Invalid image acquisition configuration; imageWidth=" +
					 std::to_string(c.imageWidth) + " imageHeight=" + std::to_string(c.imageHeight));
	HalconCpp::HImage wrapped;
	// HALCON uses the pixels in place without copying them, so the block must stay valid as long
	// as this image is in use.
	wrapped.GenImage1Extern("byte", c.imageWidth, c.imageHeight, image);
	auto bank = make_parameter_bank("input images");
	bank->add_parameter(std::make_shared<HostParameter<HalconCpp::HImage>>("Image", wrapped), true);
	input_images_ = std::move(bank);
}

void VisionFunction::input_images(const void* image, const ipsm_acq_config_versioned* config, size_t available)
{
	if (image && config && config->version == IPSM_ACQ_CONFIG_VERSION_100) {
		// One byte per pixel: 1280 x 1024 needs 1310720 bytes. Null arguments and other versions
		// skip the check, as the call below only drops the bank for them.
		const size_t bytes = size_t(config->v100.imageWidth) * config->v100.imageHeight;
		if (bytes > available)
			throw SizeMismatch(uint32_t(bytes), uint32_t(available));
	}
	input_images(image, config);
}

void VisionFunction::output_images(void*)
{
	if (websocket_run_)
		output_images_ = make_parameter_bank("output images");
}

void VisionFunction::bind_memory(const DataBlock& input, const DataBlock& output,
				 const ipsm_acq_config_versioned* config)
{
	try {
		if (input.base) {
			const BlockSection image = find_section(input, DATA_ID_IMAGE);
			input_images(image.data, config, image.length);
			output_images();
			const BlockSection ports = find_section(input, DATA_ID_CYCLIC);
			// Inputs and volatiles lie in the same cyclic section.
			attach_to_section(*inputs_, ports);
			attach_to_section(*volatiles_, ports);
		} else {
			input_images(nullptr, nullptr);
			inputs_->attach(nullptr);
			volatiles_->attach(nullptr);
		}
		if (output.base) {
			attach_to_section(*outputs_, find_section(output, DATA_ID_RESULTS));
		} else {
			outputs_->attach(nullptr);
			output_images();
		}
	} catch (...) {
		// A failure halfway, such as a missing result section after the inputs were attached, must
		// not leave banks pointing into the caller's blocks.
		detach();
		throw;
	}
}

void VisionFunction::detach()
{
	input_images(nullptr, nullptr);
	outputs_->attach(nullptr);
	inputs_->attach(nullptr);
	volatiles_->attach(nullptr);
	output_images();
}
