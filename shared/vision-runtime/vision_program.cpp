// VisionProgram: construction, loading from a program directory, camera
// compatibility, acquisition configuration, and the start and shutdown of
// its functions.
#include "vision_program.h"

#include <cstdint>
#include <iostream>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "fpga_data.h"
#include "io_port.h"
#include "vf_errors.h"
#include "vision_function.h"

namespace fs = boost::filesystem;

VisionProgram::VisionProgram(const HalconDebug& debug, const boost::optional<std::string>& directory)
	: wsmem(new ImageProcessingMem), debug(debug)
{
	if (directory)
		load_directory(*directory);
}

void VisionProgram::load_directory(const std::string& directory)
{
	this->directory = directory;
	// Only "not found" and a status error count as absent: a VP-config.xml
	// of another file type is loaded and fails there.
	boost::system::error_code ec;
	const fs::file_status st = fs::status(fs::path(directory) / "VP-config.xml", ec);
	if (!ec && fs::exists(st))
		load(directory);
}

VisionProgram::~VisionProgram()
{
	// Functions hold the engine and the variables bank: they go first.
	functions_by_name.clear();
	functions.clear();
	disconnect_server();
}

void VisionProgram::load(const std::string& directory)
{
	clear_loaded();
	// Result blocks are laid out without the program's lock, also while a
	// command reloads: never for the emptied banks, in which the run that
	// takes the program after the load could not bind its outputs.
	try {
		reload_meta(directory);
		renew_engine();
		bind_special_outputs();
	} catch (...) {
		publish_output_layout(OutputLayout());
		throw;
	}
	publish_output_layout();
	allocate_variables();
	load_functions(directory);
}

void VisionProgram::clear_loaded()
{
	// The functions of an earlier load refer to the engine that the
	// renewal replaces and to the banks: they go first.
	functions_by_name.clear();
	functions.clear();
	cycle_time_param = nullptr;
	net_time_param = nullptr;
	status_param = nullptr;
	input_bank.clear();
	output_bank.clear();
	variable_bank.clear();
	variables_block.reset();
	compatible = -1;
	incompatible_function = 0;
}

bool VisionProgram::reload_meta(boost::optional<std::string> directory)
{
	if (!directory)
		return false;
	meta.reset(new VisionProgramMeta(*directory));
	return true;
}

void VisionProgram::renew_engine()
{
	// The new engine stands before the old one goes, so that the old one
	// takes only its own settings with it.
	std::unique_ptr<ProcedureEngine> fresh(
		new ProcedureEngine(debug.enable, debug.port, debug.password, meta ? meta->jit : false));
	engine = std::move(fresh);
}

namespace {

// The description the loading steps need; an empty program has none.
const VisionProgramMeta& described(const std::unique_ptr<VisionProgramMeta>& meta)
{
	if (!meta)
		throw std::logic_error("VisionProgram: no program description");
	return *meta;
}

template <class P>
P* special(const std::shared_ptr<Parametric>& p)
{
	return dynamic_cast<P*>(p.get());
}

} // namespace

void VisionProgram::bind_special_outputs()
{
	const VisionProgramMeta& m = described(meta);
	for (const auto& port : m.input_ports) {
		if (port->variable())
			throw std::runtime_error("VP level input " + port->name() + " is fed from a Variable");
		input_bank.add_parameter(port->make_parameter(), true);
	}
	for (const auto& port : m.output_ports) {
		if (port->variable())
			throw std::runtime_error("VP level output " + port->name() + " is feeding a Variable");
		std::shared_ptr<Parametric> p = port->make_parameter();
		switch (port->role()) {
		case IORole::CycleTime:
			cycle_time_param = special<Parameter<unsigned short, unsigned short>>(p);
			break;
		case IORole::NetTime:
			net_time_param = special<Parameter<int, int>>(p);
			break;
		case IORole::Status:
			status_param = special<Parameter<unsigned short, unsigned short>>(p);
			break;
		default:
			break;
		}
		output_bank.add_parameter(p, true);
	}
	for (const auto& port : m.variable_ports) {
		std::shared_ptr<Parametric> p = port->make_parameter();
		ParameterBank* home = nullptr;
		switch (port->origin()) {
		case IOOrigin::Inputs:
			home = &input_bank;
			break;
		case IOOrigin::Outputs:
			home = &output_bank;
			break;
		case IOOrigin::Variables:
			variable_bank.add_parameter(p, true);
			continue;
		default:
			continue;
		}
		std::shared_ptr<Parametric> placed = place_in_bank(std::move(p), true, home);
		placed->managed_by(Parametric::BankRef(&variable_bank));
		variable_bank.add_parameter(placed, false);
	}
	if (!cycle_time_param)
		std::cerr << "VP missing cycletime_output" << std::endl;
	if (!net_time_param)
		std::cerr << "VP missing nettime_output" << std::endl;
	if (!status_param)
		std::cerr << "VP missing status_output" << std::endl;
}

void VisionProgram::allocate_variables()
{
	const VisionProgramMeta& m = described(meta);
	const memory_impact impact = variable_bank.impact();
	if (impact.offset != 0) {
		std::cerr << "VP Variables memory does not begin at 0!" << std::endl;
		// Such a program would place its variables outside their block.
		throw std::runtime_error("VP Variables memory does not begin at 0!");
	}
	if (impact.size != 0) {
		variables_block.reset(new char[impact.size]());
		variable_bank.attach_within(variables_block.get(), impact.size);
	}
	for (const auto& p : variable_bank.params())
		if (!p->placed_by(boost::none))
			p->placed_by(Parametric::BankRef(&variable_bank));
	for (const auto& port : m.variable_ports)
		port->apply_default(*variable_bank.lookup(port->name()));
}

void VisionProgram::load_functions(const std::string&)
{
	const VisionProgramMeta& m = described(meta);
	for (const auto& entry : m.functions) {
		std::unique_ptr<VisionFunction> vf(
			new VisionFunction(*engine, *entry.second, boost::optional<ParameterBank*>(&variable_bank)));
		functions_by_name[vf->name()] = vf.get();
		functions[entry.first] = std::move(vf);
	}
}

int VisionProgram::check_compatibility(bool quiet)
{
	if (camera_model == CameraModel::unknown) {
		if (quiet)
			return -1;
		compatible = 0;
		incompatible_function = 0;
		return 0;
	}
	if (camera_model == CameraModel::offline)
		return compatible = 1;
	if (!meta)
		return -1;
	if (!meta->compatibility.count(camera_model)) {
		incompatible_function = 0;
		return compatible = 0;
	}
	for (const auto& entry : meta->functions) {
		if (!entry.second->compatibility.count(camera_model)) {
			incompatible_function = entry.first;
			return compatible = 0;
		}
	}
	return compatible = 1;
}

void VisionProgram::set_camera_model(uint8_t model)
{
	// The manager's thread sets it; image runs and "execute" read and
	// update it under the program's lock.
	const CameraModel chosen = camera_model_from_uint8(model);
	std::unique_lock<std::mutex> lock = wait_until_idle();
	camera_model = chosen;
	check_compatibility(false);
}

std::unique_lock<std::mutex> VisionProgram::wait_until_idle()
{
	std::unique_lock<std::mutex> lock(mutex);
	condition.wait(lock, [this] { return !busy; });
	return lock;
}

int VisionProgram::check_acq_config(const ipsm_acq_config_versioned& config, size_t input_size,
				    size_t result_size)
{
	if (config.version != IPSM_ACQ_CONFIG_VERSION_100)
		return VSM_ACQ_UNKNOWN_VERSION;
	const ipsm_acq_config_v100& c = config.v100;
	const size_t sections = size_t(ID_HEADER_DATA_OFFSET) + DATA_ID_CYCLIC_LEN + DATA_ID_BMP_SPACE_LEN +
				DATA_ID_NETTIME_LEN + DATA_ID_STATISTICS_LEN;
	const size_t image = size_t(c.imageWidthMax) * c.imageHeightMax;
	if (c.imageWidth == 0 || c.imageHeight == 0 || c.imageWidth > c.imageWidthMax ||
	    c.imageHeight > c.imageHeightMax || input_size < sections || image > input_size - sections ||
	    result_size < ID_HEADER_DATA_OFFSET)
		return VSM_ACQ_INVALID;
	return VSM_ACQ_ACCEPTED;
}

int VisionProgram::set_acq_config(const ipsm_acq_config_versioned& config, size_t input_size,
				  size_t result_size)
{
	const int rc = check_acq_config(config, input_size, result_size);
	if (rc != VSM_ACQ_ACCEPTED)
		return rc;
	std::unique_lock<std::mutex> lock = wait_until_idle();
	const ImageProcessingMem& m = *wsmem;
	const bool same = m.allocated() && m.input_size == input_size && m.output_size == result_size &&
			  m.config->v100.multiCapture == config.v100.multiCapture &&
			  m.config->v100.imageWidth == config.v100.imageWidth &&
			  m.config->v100.imageHeight == config.v100.imageHeight;
	if (!same) {
		// made in full before anything changes: a failure leaves the old
		std::unique_ptr<ImageProcessingMem> fresh(new ImageProcessingMem);
		fresh->allocate(input_size, result_size, config);
		fresh->index_input();
		fresh->active = wsmem->active;
		wsmem = std::move(fresh);
	}
	acq_config_copy = config;
	acq_config = &acq_config_copy;
	for (auto& entry : functions)
		entry.second->apply_acq_config(acq_config);
	return VSM_ACQ_ACCEPTED;
}

void VisionProgram::init_vf(const void* input_block, VisionFunction* function)
{
	if (!function)
		throw VFMissing("");
	if (input_block) {
		// The caller knows no size: the directory's ranges are taken as
		// they stand. The banks only read through it.
		const BlockSection ports = find_section({const_cast<void*>(input_block), SIZE_MAX}, DATA_ID_CYCLIC);
		attach_to_section(function->inputs(), ports);
		attach_to_section(function->volatiles(), ports);
	}
	while (function->step())
		;
}

void VisionProgram::init_vf(const void* input_block, const std::string& name)
{
	init_vf(input_block, functions_by_name.at(name));
}

void VisionProgram::init_vf(const void* input_block, uint8_t number)
{
	init_vf(input_block, functions.at(number).get());
}

void VisionProgram::init_vfs(const void* input_block)
{
	if (functions.empty())
		throw VFMissing("");
	for (auto& entry : functions)
		init_vf(input_block, entry.second.get());
}

void VisionProgram::shutdown_vfs()
{
	for (auto& entry : functions)
		entry.second->shutdown();
}
