// The stages of a vision function: each runs one procedure of the function
// (prefix, separator, stage name) once, with temporary banks around the
// function's own, and keeps what the function needs of the results.
#include "vision_function.h"

#include <algorithm>
#include <stdexcept>

#include "parameter_bank_group.h"
#include "parameter.h"
#include "procedure_runner.h"
#include "vf_data_params.h"

using HalconCpp::HDict;
using HalconCpp::HRegion;
using HalconCpp::HTuple;

namespace {

using DictParameter = HostParameter<HDict>;

std::shared_ptr<DictParameter> make_dict_param(const char* name, const HDict& dict)
{
	return std::make_shared<DictParameter>(name, dict);
}

// One region covering every object of the ROI.
HRegion united_region(const Iconic& roi)
{
	return roi.filled_regions().Union1();
}

} // namespace

unsigned short processing_milliseconds(int32_t microseconds)
{
	// The sum is 64-bit so that adding 500 cannot overflow. 1499 microseconds give 1999 / 1000 = 1
	// and 1500 give 2; from 65534500 on the result is 65535.
	const int64_t rounded = int64_t(microseconds) + 500;
	return rounded < 65535000 ? static_cast<unsigned short>(rounded / 1000) : 65535;
}

void VisionFunction::take_error_id(const ErrorIdParameter& error_id)
{
	last_error_id_ = error_id.get_scalar();
}

void VisionFunction::init()
{
	ProcedureRunner runner(*engine_, prefix_, "init");
	ParameterBank model_bank("model bank",
				 {std::make_shared<HostParameter<VFModels>>("SerializedVisionFunctionData", internal_models_),
				  std::make_shared<HostParameter<VFModels>>("SerializedWidgetData", teaching_models_)});
	if (meta_) {
		// Tells the procedure which outputs are in use: each output_use entry becomes 1 or 0, so a
		// value of 5 is passed as 1.
		HDict computation;
		for (const auto& use : meta_->output_use)
			computation.SetDictTuple(use.first.c_str(), HTuple(HalconCpp::Hlong(use.second ? 1 : 0)));
		model_bank.add_parameter(make_dict_param("Computation", computation), true);
	}
	ParameterBankGroup init_group("init group", {constants_.get(), &model_bank});
	const auto exchange_out = make_dict_param("ProcedureExchangeDataOut", HDict());
	const auto error_id = make_error_id_param(0);
	ParameterBank init_out("init out", {exchange_out, error_id});
	runner.run_group(&init_out, &init_group, nullptr);

	// Every later stage hands the procedures this dictionary through the
	// handles bank; a repeated init replaces it.
	const auto& held = handles_->params();
	const auto known = std::find_if(held.begin(), held.end(),
					[](const auto& p) { return p->name() == "ProcedureExchangeData"; });
	if (known == held.end())
		handles_->add_parameter(make_dict_param("ProcedureExchangeData", *exchange_out->value()), false);
	else
		dynamic_cast<DictParameter&>(**known).set_value(exchange_out->value());
	// Comes after the dictionary is kept, so handles_ is updated even when the procedure reports
	// an error number.
	take_error_id(*error_id);
}

// Sees the handles and the current inputs and hands back nothing but an error number. init has to
// run first, since it puts ProcedureExchangeData into handles_.
void VisionFunction::peek_pv()
{
	ProcedureRunner runner(*engine_, prefix_, "peek_pv");
	ParameterBankGroup inputs("peek_pv inputs", {handles_.get(), inputs_.get()});
	const auto error_id = make_error_id_param(0);
	ParameterBank out("peek_pv out", {error_id});
	runner.run_group(&out, &inputs, nullptr);
	take_error_id(*error_id);
}

void VisionFunction::set_parameters()
{
	// Only the first set_parameters after a new ROI hands it over.
	if (!roi_refresh_)
		add_roi_parameter(ROI());
	ProcedureRunner runner(*engine_, prefix_, "set_parameters");
	ParameterBank ico_in("set_param ico in", {std::make_shared<RoiParameter>(*working_roi_)});
	ParameterBankGroup inputs("set_param inputs", {handles_.get(), volatiles_.get(), params_.get()});
	const auto roi_out = std::make_shared<RoiParameter>("RoiIconicDataOut", ROI());
	ParameterBank ico_out("set_param ico out", {roi_out});
	const auto vf_data_out = make_vf_data_param();
	const auto widget_out = make_widget_data_param();
	const auto error_id = make_error_id_param(0);
	ParameterBank out("set_param out", {vf_data_out, widget_out, error_id});
	// params_ is on both sides, so the procedure can write parameters back; its snapshot further
	// down is taken whatever the error number.
	ParameterBankGroup outputs("set_param outputs", {&out, params_.get()});
	runner.run(&ico_in, &ico_out, &inputs, &outputs);

	// The lists are taken over before the error number is looked at, so a non-zero ErrorId does
	// not hold them back.
	adopt_models(*vf_data_out->value(), *widget_out->value());
	take_error_id(*error_id);
	// Volatile values the procedure refused go to it again with the next
	// image.
	if (last_error_id_ == 0)
		volatiles_->snapshot();
	params_->snapshot();
	if (!roi_out->value()->empty())
		store_returned_roi(*roi_out->value());
	// Cleared last, since store_returned_roi still reads it; when an exception ends the call
	// earlier, the next attempt hands the ROI over again.
	roi_refresh_ = false;
}

void VisionFunction::store_returned_roi(ROI roi)
{
	const ipsm_acq_config_v100* config = image_config();
	roi_valid_ = !roi.empty_in_image(config);
	if (roi_valid_ && config && config->imageWidth && config->imageHeight) {
		// HRegion takes inclusive corners, so a 640 x 480 image spans rows 0 to 479 and columns 0
		// to 639. A size of 0 is excluded above because it would give a corner of -1.
		const HRegion image(0, 0, config->imageHeight - 1.0, config->imageWidth - 1.0);
		const HRegion clipped = united_region(roi).Intersection(image);
		roi.clear();
		roi.insert_object(clipped);
	}
	// The name is the file the region is written to below. It comes from the stored ROI, whatever
	// name the returned one has, and must be read before the stored value is replaced.
	roi.name = stored_roi_->value()->name;
	stored_roi_->set_value(std::make_shared<ROI>(roi));
	if (roi_valid_ && !roi.empty()) {
		if (roi.name.empty())
			throw std::runtime_error("cannot store ROI in unspecified location!");
		united_region(roi).WriteRegion(roi.name.c_str());
	}
	// During a refresh the working ROI becomes what get_offset_roi returns; its error number is
	// ignored so that the one set_parameters has just stored survives.
	if (roi_refresh_)
		add_roi_parameter(get_offset_roi(true));
}

void VisionFunction::execute()
{
	// -1 means not looked up yet; the result is kept for later runs, and 0 stands for an output
	// that is absent or not in use.
	if (processing_time_index_ == -1 && meta_) {
		const auto use = meta_->output_use.find("FunctionProcessingTime");
		processing_time_index_ = use == meta_->output_use.end() ? 0 : use->second;
	}
	ProcedureRunner runner(*engine_, prefix_, "execute");
	ParameterBankGroup inputs("exec inputs", {handles_.get(), inputs_.get()});
	const int32_t microseconds =
		runner.run(input_images_.get(), websocket_run_ ? output_images_.get() : nullptr, &inputs, outputs_.get());
	if (processing_time_index_ != 0) {
		const unsigned short ms = processing_milliseconds(microseconds);
		dynamic_cast<Parameter<unsigned short, unsigned short>&>(*outputs_->lookup("FunctionProcessingTime"))
			.set(&ms, 0, 1);
	}
	// ErrorId is read from outputs_ itself rather than from a temporary bank as in the other
	// stages, so readers of outputs() see it too.
	take_error_id(dynamic_cast<ErrorIdParameter&>(*outputs_->lookup("ErrorId")));
}

void VisionFunction::finalize()
{
	ProcedureRunner runner(*engine_, prefix_, "finalize");
	const auto exchange_out = make_dict_param("ProcedureExchangeDataOut", HDict());
	const auto error_id = make_error_id_param(0);
	ParameterBank out("final out", {exchange_out, error_id});
	runner.run_group(&out, handles_.get(), nullptr);
	take_error_id(*error_id);
	// init must have put ProcedureExchangeData there; the dictionary that finalize returned takes
	// its place.
	dynamic_cast<DictParameter&>(*handles_->lookup("ProcedureExchangeData")).set_value(exchange_out->value());
}

ROI VisionFunction::get_offset_roi(bool ignore_error)
{
	ProcedureRunner runner(*engine_, prefix_, "get_offset_roi");
	const auto error_id = make_error_id_param(0);
	ParameterBank ctrl("roi out (ctrl)", {error_id});
	const auto roi_out = std::make_shared<RoiParameter>("RoiIconicDataOut", ROI());
	ParameterBank iconic("roi out (iconic)", {roi_out});
	runner.run_group(&iconic, handles_.get(), &ctrl);
	if (!ignore_error)
		take_error_id(*error_id);
	return *roi_out->value();
}
