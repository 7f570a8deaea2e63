// The teaching routines: each runs one teaching procedure of one vision
// function, with temporary banks around the function's own, and turns what
// the procedure hands back into the command's result.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "HDevEngineCpp.h"
#include "bad_json.h"
#include "command_errors.h"
#include "halcon_json.h"
#include "parameter_bank_group.h"
#include "procedure_runner.h"
#include "request_bounds.h"
#include "runtime_enums.h"
#include "vf_data_params.h"
#include "vf_errors.h"
#include "vision_function.h"
#include "vision_program.h"
#include "ws_teach.h"

using HalconCpp::HString;
using HalconCpp::HTuple;
using nlohmann::json;

int request_model_number(const json& param, const char* key, int lowest)
{
	const std::string name = std::string("\"") + key + "\"";
	if (!param.is_object() || !param.contains(key))
		throw TeachRequestError(name + " missing");
	const json& value = param.at(key);
	if (value.is_number()) {
		const double number = value.get<double>();
		if (std::trunc(number) == number && number >= lowest &&
		    number <= std::numeric_limits<int32_t>::max())
			return int(number);
	}
	throw TeachRequestError(name + " must be an integer from " + std::to_string(lowest) + " to " +
				std::to_string(std::numeric_limits<int32_t>::max()) + ", not " + value.dump());
}

std::string request_model_type(const json& param)
{
	if (!param.is_object() || !param.contains("model_type") || !param.at("model_type").is_string())
		throw TeachRequestError("\"model_type\" must be a string");
	return param.at("model_type").get<std::string>();
}

namespace {

// Parameters of one model or settings document: more than any description
// declares.
constexpr std::size_t max_model_params = 255;

// Refuses a document past a bound (TeachRequestError; regions as "ROI"
// refuses them, BadJSON) before any of it reaches a bank.
void check_model_document(const json& param)
{
	const auto params = param.is_object() ? param.find("model_params") : param.end();
	if (!param.is_object() || params == param.end() || !params->is_array())
		return;
	if (params->size() > max_model_params)
		throw TeachRequestError("\"model_params\" has more than " + std::to_string(max_model_params) +
					" parameters");
	std::size_t counted = 0;
	try {
		check_parameter_values(*params, counted);
	} catch (const ValueBoundError& e) {
		throw TeachRequestError(std::string("\"model_params\": ") + e.what());
	}
}

// The number of a request that carries a model document, checked before the
// document replaces the models, so that a number the command refuses
// changes nothing; a document without one is refused by its own check.
int document_model_number(const json& param, int lowest)
{
	if (!param.is_object() || !param.contains("model_number"))
		return 0;
	return request_model_number(param, "model_number", lowest);
}

using IntParameter = HostParameter<camera_long>;
using ModelsParameter = HostParameter<VFModels>;
using TupleParameter = HostParameter<HTuple>;

const json& param_of(const json& request)
{
	static const json none;
	const auto it = request.find("param");
	return it == request.end() ? none : *it;
}

void require(const VisionFunction& vf, int capability)
{
	if (!(vf.features() & capability))
		throw FeatureMismatch(vf.features(), capability);
}

void to_execute_state(VisionFunction& vf)
{
	if (!vf.step_to_execute())
		throw VFConsistency("!ensure_param_state()");
}

// How every routine starts: the function must have the capability and
// reach its execute state; then the runner of the stage.
ProcedureRunner teaching_runner(ProcedureEngine& engine, VisionFunction& vf, int capability, const char* stage)
{
	require(vf, capability);
	to_execute_state(vf);
	return ProcedureRunner(engine, vf.prefix(), stage);
}

// The next run hands the function's new data to set_parameters again.
void back_to_peek_pv(VisionFunction& vf)
{
	if (vf.state() > VFStepState::peek_pv)
		vf.set_state(int(VFStepState::peek_pv), 0);
}

// What a teaching procedure may hand back besides the banks.
struct TeachOutputs {
	std::shared_ptr<TupleParameter> object_data = std::make_shared<TupleParameter>("ObjectDataOut", HTuple());
	std::shared_ptr<ModelsParameter> vf_data = make_vf_data_param();
	std::shared_ptr<ModelsParameter> widget = make_widget_data_param();
	std::shared_ptr<IntParameter> error_id = make_error_id_param(0);
};

// Routines that change models answer an engine failure of their procedure
// as the function's error 77552.
void run_changing(ProcedureRunner& runner, const VisionFunction& vf, ParameterBank* iconic_in,
		  ParameterBank* iconic_out, ParameterBank* control_in, ParameterBank* control_out)
{
	try {
		runner.run(iconic_in, iconic_out, control_in, control_out);
	} catch (const HDevEngineCpp::HDevEngineException& e) {
		throw VFError(vf.number(), int32_t(command_error::engine_execute),
			      std::string(e.CategoryText()) + " " + e.Message());
	}
}

void check_error_id(const VisionFunction& vf, const TeachOutputs& out, const ProcedureRunner& runner)
{
	const camera_long id = out.error_id->get_scalar();
	if (id != 0)
		throw VFError(vf.number(), id, get_global_error_string(runner));
}

// New model lists are saved over the function's files; new lists or
// changed parameters send the function through set_parameters again.
void adopt_results(VisionFunction& vf, const TeachOutputs& out, bool params_out)
{
	const VFModels& vf_data = *out.vf_data->value();
	const VFModels& widget = *out.widget->value();
	vf.adopt_models(vf_data, widget);
	if (!vf_data.items.empty() || !widget.items.empty())
		back_to_peek_pv(vf);
	if (params_out && vf.params().changed())
		back_to_peek_pv(vf);
}

void add_function(json& result, const VisionFunction& vf)
{
	const json info = vf.info_json(true);
	for (json& element : result)
		element["function"] = info;
}

// ObjectDataOut: one element per model, or one value for the first model.
void add_model_meta(json& result, const HTuple& object_data)
{
	json meta;
	tuple2json(meta, object_data);
	if (object_data.Length() > 1) {
		for (size_t i = 0; i < meta.size(); ++i) {
			if (result.size() <= i)
				result.push_back(json::object());
			result[i]["model_meta"] = meta[i];
		}
		return;
	}
	if (result.empty())
		result.push_back(json::object());
	result[0]["model_meta"] = meta;
}

// The required presences of the models bank relaxed while a modification
// is applied, and restored however the routine ends.
class RelaxedPresences {
public:
	explicit RelaxedPresences(TypedModelParameterBank& bank) : bank_(bank) { bank_.relax_presences(true); }
	~RelaxedPresences() { bank_.restore_presences(); }
	RelaxedPresences(const RelaxedPresences&) = delete;
	RelaxedPresences& operator=(const RelaxedPresences&) = delete;

private:
	TypedModelParameterBank& bank_;
};

// teach_add_models and teach_modify_models after their bank is prepared:
// the run, and the models with "function" and "model_meta".
json run_model_change(ProcedureRunner& runner, VisionFunction& vf, ParameterBank* iconic_in,
		      ParameterBank* control_in, const TeachOutputs& out)
{
	TypedModelParameterBank& models = vf.model_bank();
	ParameterBank iconic_out("teach iconic out");
	ParameterBank flat("teach control out flat", {out.object_data, out.vf_data, out.widget, out.error_id});
	ParameterBankGroup control_out("teach control out", {&flat, &vf.params(), &models});
	run_changing(runner, vf, iconic_in, &iconic_out, control_in, &control_out);
	check_error_id(vf, out, runner);
	adopt_results(vf, out, true);
	json result = models.to_json();
	add_function(result, vf);
	add_model_meta(result, *out.object_data->value());
	return result;
}

// The listing routines: one run with Number, and for -1 a second with 0
// whose entries come first.
json run_listing(VisionFunction& vf, ProcedureRunner& runner, TypedModelParameterBank& bank, const json& param,
		 const char* name, bool with_meta)
{
	const int number = request_model_number(param, "model_number", -1);
	const std::string type = request_model_type(param);
	const auto type_param = std::make_shared<HostParameter<HString>>("Type", HString(type.c_str()));
	TeachOutputs out;
	ParameterBank plain_out(std::string(name) + " outputs plain", {out.error_id});
	if (with_meta)
		plain_out.add_parameter(out.object_data, true);
	ParameterBankGroup outputs(std::string(name) + " outputs", {&plain_out, &bank});
	const auto run = [&](camera_long n) {
		ParameterBank plain_in(std::string(name) + " inputs plain",
				       {std::make_shared<IntParameter>("Number", n), type_param});
		ParameterBankGroup inputs(std::string(name) + " inputs", {&vf.handles(), &plain_in});
		runner.run_group(&outputs, &inputs, nullptr);
		check_error_id(vf, out, runner);
		json listed = bank.to_json();
		if (with_meta)
			add_model_meta(listed, *out.object_data->value());
		return listed;
	};
	json result = run(number);
	if (number == -1) {
		json first = std::move(result);
		result = run(0);
		for (json& element : first)
			result.push_back(std::move(element));
	}
	add_function(result, vf);
	return result;
}

} // namespace

json VisionProgram::teach_add_models(VisionFunction* vf, const json& request)
{
	ProcedureRunner runner = teaching_runner(*engine, *vf, capability_teachable, "tool_teach_add_models");
	const json& param = param_of(request);
	TypedModelParameterBank& models = vf->model_bank();
	const int number = document_model_number(param, 0);
	check_model_document(param);
	models.from_json(param);
	models.chosen = number;
	// Without an image the procedure finds its image input empty.
	ParameterBank no_image("teach no image");
	ParameterBankGroup iconic_in("teach iconic in",
				     {vf->input_images_bank() ? vf->input_images_bank() : &no_image});
	ParameterBankGroup control_in("teach control in", {&vf->handles(), &models});
	return run_model_change(runner, *vf, &iconic_in, &control_in, TeachOutputs());
}

json VisionProgram::teach_modify_models(VisionFunction* vf, const json& request)
{
	ProcedureRunner runner = teaching_runner(*engine, *vf, capability_teachable, "tool_teach_modify_models");
	const json& param = param_of(request);
	TypedModelParameterBank& models = vf->model_bank();
	// A modification need not carry the region or the marker again.
	const RelaxedPresences relaxed(models);
	const int number = document_model_number(param, std::numeric_limits<int32_t>::min());
	const int new_number = param.contains("new_model_number") ? request_model_number(param, "new_model_number", 0) : 0;
	check_model_document(param);
	models.from_json(param);
	if (number < 1)
		throw std::runtime_error("modify_model does not accept model_number <= 0 (it is:" +
					 std::to_string(number) + ")");
	models.chosen = number;
	ParameterBank flat_in("teach flat in", {std::make_shared<IntParameter>("NewNumber", new_number)});
	ParameterBankGroup control_in("teach control in", {&vf->handles(), &flat_in, &models});
	return run_model_change(runner, *vf, nullptr, &control_in, TeachOutputs());
}

json VisionProgram::teach_remove_models(VisionFunction* vf, const json& request)
{
	ProcedureRunner runner = teaching_runner(*engine, *vf, capability_teachable, "tool_teach_remove_models");
	const json& param = param_of(request);
	const int number = request_model_number(param, "model_number", 0);
	const std::string type = request_model_type(param);
	ParameterBank model("teach_model", {std::make_shared<TupleParameter>("Number", HTuple(HalconCpp::Hlong(number))),
					    std::make_shared<HostParameter<HString>>("Type", HString(type.c_str()))});
	ParameterBankGroup control_in("teach control in", {&vf->handles(), &model});
	const TeachOutputs out;
	ParameterBank iconic_out("teach iconic out");
	ParameterBank flat("teach control out flat", {out.vf_data, out.widget, out.error_id});
	ParameterBankGroup control_out("teach control out", {&flat, &vf->params()});
	run_changing(runner, *vf, nullptr, &iconic_out, &control_in, &control_out);
	check_error_id(*vf, out, runner);
	adopt_results(*vf, out, true);
	return {{"function", vf->info_json(true)}, {"model_number", number}, {"model_type", type}};
}

json VisionProgram::teach_get_models(VisionFunction* vf, const json& request)
{
	ProcedureRunner runner = teaching_runner(*engine, *vf, capability_teachable, "tool_teach_get_models");
	return run_listing(*vf, runner, vf->model_bank(), param_of(request), "model", true);
}

json VisionProgram::teach_get_lists(VisionFunction* vf, const json& request)
{
	ProcedureRunner runner = teaching_runner(*engine, *vf, capability_configurable, "tool_teach_get_lists");
	return run_listing(*vf, runner, vf->settings_bank(), param_of(request), "setting", false);
}

json VisionProgram::teach_add_lists(VisionFunction* vf, const json& request)
{
	ProcedureRunner runner = teaching_runner(*engine, *vf, capability_configurable, "tool_teach_add_lists");
	const json& param = param_of(request);
	TypedModelParameterBank& lists = vf->settings_bank();
	const int chosen = request_model_number(param, "model_number", 0);
	check_model_document(param);
	lists.chosen = chosen;
	lists.from_json(param);
	ParameterBankGroup inputs("setting inputs", {&vf->handles(), &lists});
	const TeachOutputs out;
	ParameterBank plain("setting outputs plain", {out.vf_data, out.widget, out.error_id});
	ParameterBankGroup outputs("setting outputs", {&plain, &vf->params(), &lists});
	runner.run_group(&outputs, &inputs, nullptr);
	check_error_id(*vf, out, runner);
	adopt_results(*vf, out, true);
	json result = lists.to_json();
	add_function(result, *vf);
	return result;
}
