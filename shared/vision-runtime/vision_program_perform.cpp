// VisionProgram: the run over one image, and the delivery of that image to
// a websocket client that asked for it.
#include "vision_program.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "block_errors.h"
#include "bmp_wrapper.h"
#include "fpga_data.h"
#include "ips_drv.h"
#include "jpg_wrapper.h"
#include "runtime_version.h"
#include "vf_errors.h"
#include "vision_function.h"

namespace {

// Holds the program for a run: set busy on entry; on leaving, however the
// run ends, the banks are detached while the lock is still held, waiters
// are woken, busy is cleared and the mutex released.
class RunScope {
public:
	// The lock must already be owned. It is perform's local variable, declared before the scope,
	// so it outlives the scope that refers to it.
	RunScope(VisionProgram& vp, std::unique_lock<std::mutex>& lock) : vp_(vp), lock_(lock)
	{
		vp_.busy = true;
	}
	~RunScope()
	{
		vp_.bind_memory({}, {}, false);
		vp_.condition.notify_all();
		// A waiter woken above needs the mutex before it can go on, so it finds busy already
		// cleared.
		vp_.busy = false;
		lock_.unlock();
	}
	RunScope(const RunScope&) = delete;
	RunScope& operator=(const RunScope&) = delete;

private:
	VisionProgram& vp_;
	std::unique_lock<std::mutex>& lock_;
};

// A section's bytes saved so that a delivery can put them back.
struct KeptSection {
	uint16_t id;
	// Points at the program's keep flag, which is cleared when the bytes cannot be put back.
	bool* flag;
	std::vector<char> bytes;
};

void copy_net_time(int32_t* net_time_data, const DataBlock& input)
{
	// Without a located NetTime output, or with an input section shorter than 4 bytes, nothing is
	// copied and the output keeps its value.
	const BlockSection nt = find_section(input, DATA_ID_NETTIME);
	if (net_time_data && nt && nt.length >= sizeof(int32_t))
		std::memcpy(net_time_data, nt.data, sizeof(int32_t));
}

} // namespace

void VisionProgram::perform(void* fpga_input_buf, size_t input_size, void* fpga_output_buf, size_t output_size,
			    ipsm_acq_config_versioned* acq, const boost::optional<uint8_t>& function)
{
	// Without a descriptor table and index a bmp delivery still works, but a jpg delivery throws
	// in deliver_image.
	perform(fpga_input_buf, input_size, fpga_output_buf, output_size, acq, nullptr, nullptr, -1, function);
}

void VisionProgram::perform(void* fpga_input_buf, size_t input_size, void* fpga_output_buf, size_t output_size,
			    ipsm_acq_config_versioned* acq, IPS_COM_DIR* maybe_fpga_input, IPS_COM_DIR*,
			    int maybe_fpga_index, const boost::optional<uint8_t>& function)
{
	if (!acq)
		acq = acq_config;
	if (!acq)
		throw std::logic_error("VisionProgram::perform: IAC100");
	const DataBlock input{fpga_input_buf, input_size};
	const DataBlock output{fpga_output_buf, output_size};

	// Status, CycleTime and NetTime are located in this image's result
	// block before anything can fail, without attaching a bank: the
	// manager reports every failure through them.
	locate_special_outputs(output);
	copy_net_time(net_time_data, input);

	// A second run is refused at once, not queued: try_to_lock does not wait, and the caller gets
	// BusyVP.
	std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
	if (!lock.owns_lock() || busy)
		throw BusyVP();
	// Every exit below, by return or by exception, goes through the scope's destructor.
	RunScope scope(*this, lock);

	if (!runnable || functions.empty())
		throw NoVF();
	// -1 means not yet known and 0 incompatible. If the check leaves -1, the run goes on.
	if (compatible == -1)
		check_compatibility(false); // sets compatible where it can tell
	if (compatible == 0)
		throw NotCompatible(uint8_t(camera_model), incompatible_function);

	// Passing false leaves the bytes already in the result block alone, among them the net time
	// copied above.
	bind_memory(input, output, false);

	bool delivered = false;
	bool cyclic = true;
	// The test is on the program's own acq_config, not on the acq argument, because deliver_image
	// dereferences the former.
	if (image_request && !acq_config) {
		// Nothing tells the delivery the image's geometry; the run goes on.
		image_request = false;
		std::cerr << "image request dropped: no acquisition configuration" << std::endl;
	}
	if (image_request) {
		// Cleared before the delivery, so that one that throws is not tried again with the next
		// image.
		image_request = false;
		delivered = true;
		deliver_image(fpga_input_buf, input_size, fpga_output_buf, output_size, maybe_fpga_input,
			      maybe_fpga_index, cyclic);
		// deliver_image clears cyclic when the client wants only the image; the functions are
		// skipped then.
		if (!cyclic)
			return;
	}
	run_functions(fpga_input_buf, input_size, fpga_output_buf, output_size, acq, function);
	// a delivering run with perform_cyclic: the client gets the results too
	if (delivered)
		std::memcpy(wsmem->output.get(), fpga_output_buf, std::min(output_size, wsmem->output_size));
}

void VisionProgram::run_functions(void* input, size_t input_size, void* output, size_t output_size,
				  ipsm_acq_config_versioned* acq, const boost::optional<uint8_t>& function)
{
	// VFError and NoROI pass without a log line; the other handlers log and rethrow, so the caller
	// sees each failure unchanged. The narrow handlers stand first because the first one that
	// matches is taken.
	const auto run = [&](VisionFunction* vf) {
		try {
			perform_vf(input, input_size, output, output_size, acq, vf);
		} catch (const VFError&) {
			throw;
		} catch (const VisionFunction::NoROI&) {
			throw;
		} catch (const HalconCpp::HException& e) {
			std::cerr << "caught some HException during VP::perform(): " << e.ProcName().Text() << " said "
				  << e.ErrorMessage().Text() << ", code " << e.ErrorCode() << " user data "
				  << e.UserData().ToString().Text() << std::endl;
			throw;
		} catch (const HDevEngineCpp::HDevEngineException& e) {
			std::cerr << "caught some HDevEngineException during VP::perform(): " << e.ExecProcedureName()
				  << " said at " << e.ProgLineName() << " : " << e.CategoryText() << " / "
				  << e.Message() << std::endl;
			throw;
		} catch (const std::exception& e) {
			std::cerr << "caught something during VP::perform(): " << e.what() << std::endl;
			throw;
		}
	};
	if (function) {
		// A number no function has makes at() throw before run is entered, so that failure is not
		// logged here.
		run(functions.at(*function).get());
		return;
	}
	for (auto& entry : functions)
		run(entry.second.get());
}

void VisionProgram::perform_vf(void* input, size_t input_size, void* output, size_t output_size,
			       ipsm_acq_config_versioned* acq, VisionFunction* function)
{
	if (!acq)
		throw std::logic_error("VisionProgram::perform_vf: IAC100");
	// A function without a description is treated as one that needs its region: it runs only when
	// roi_valid() holds.
	if ((!function->meta() || function->meta()->execution_roi) && !function->roi_valid())
		throw VisionFunction::NoROI(function->number());
	// The function's own configuration fixes its image; one that never got
	// one takes the run's.
	const ipsm_acq_config_versioned* config = function->acq_config() ? function->acq_config() : acq;
	// Stands before bind_memory, so that the function is detached also when binding or a step
	// throws.
	struct Detach {
		VisionFunction* vf;
		~Detach() { vf->detach(); }
	} detach{function};
	function->bind_memory({input, input ? input_size : 0}, {output, output ? output_size : 0}, config);
	// The function advances one step per call until step() returns false; the loop has no limit of
	// its own.
	while (function->step())
		;
}

// Works on a host copy of the input block: get memory that fits, copy the block while saving the
// sections to keep, then send an opening message, the image and a closing message. At the end it
// either leaves cyclic true for a full run or prepares an empty result for the client.
void VisionProgram::deliver_image(void* input, size_t input_size, void* output, size_t output_size,
				  IPS_COM_DIR* maybe_fpga_input, int maybe_fpga_index, bool& cyclic)
{
	if (!input || !output)
		throw std::logic_error("VisionProgram::perform: fpga_input_buf && fpga_output_buf");
	const ipsm_acq_config_versioned& acq = *acq_config;
	ImageProcessingMem* m = wsmem.get();
	// Memory is kept only while both block sizes and the image geometry match. Other changes in
	// the configuration do not need new memory; they are copied further down.
	const bool reuse = m->allocated() && m->input_size == input_size && m->output_size == output_size &&
			   m->config->v100.multiCapture == acq.v100.multiCapture &&
			   m->config->v100.imageWidth == acq.v100.imageWidth &&
			   m->config->v100.imageHeight == acq.v100.imageHeight;
	if (!reuse) {
		if (m->allocated()) {
			std::unique_ptr<ImageProcessingMem> fresh(new ImageProcessingMem);
			// The new object replaces the old one, so the active state has to be carried over by
			// hand.
			fresh->active = m->active;
			wsmem = std::move(fresh);
			m = wsmem.get();
		}
		m->allocate(input_size, output_size, acq);
		// A fresh input block gets its directory at once: with keep_buffer
		// nothing is copied over it, and the delivery below needs its image
		// section.
		m->index_input();
		// New memory has no bytes of an earlier image, so the keep flags are cleared with a log
		// line instead of preserving an empty section.
		const struct {
			bool& flag;
			const char* line;
		} keeps[] = {
			{keep_sync, " keep_sync is set, but there's nothing to keep."},
			{keep_nettime, " keep_nettime is set, but there's nothing to keep."},
			{keep_config, " keep_config is set, but there's nothing to keep."},
			{keep_image, " keep_image is set, but there's nothing to keep."},
		};
		for (const auto& k : keeps) {
			if (k.flag) {
				std::clog << k.line << std::endl;
				k.flag = false;
			}
		}
	}
	const DataBlock host_input = m->input_block();
	if (!keep_buffer) {
		// The copy below overwrites the whole host block, directory included, so the sections to
		// keep are saved first and looked up again afterwards.
		std::vector<KeptSection> kept;
		const struct {
			uint16_t id;
			bool* flag;
		} sections[] = {{DATA_ID_CYCLIC, &keep_sync}, {DATA_ID_NETTIME, &keep_nettime}, {DATA_ID_IMAGE, &keep_image}};
		for (const auto& s : sections) {
			if (!*s.flag)
				continue;
			const BlockSection sec = find_section(host_input, s.id);
			kept.push_back({s.id, s.flag, sec ? std::vector<char>(sec.data, sec.data + sec.length) : std::vector<char>()});
		}
		std::memcpy(m->input.get(), input, input_size);
		if (!keep_config)
			*m->config = acq;
		for (const auto& k : kept) {
			const BlockSection sec = find_section(host_input, k.id);
			// Bytes go back only into a section of the same length. If 100 bytes were saved and
			// the new section has 120, the new content stays and the keep flag is cleared.
			if (sec && !k.bytes.empty() && sec.length == k.bytes.size())
				std::memcpy(sec.data, k.bytes.data(), k.bytes.size());
			else
				*k.flag = false;
		}
	}

	nlohmann::json reply = {{"meta", {{"command", "open_image"}, {"active", 1}, {"offline", offline}, {"version", runtime_version}}},
				{"param", transfer_options_to_js(transfer)}};
	json_signal(reply);

	// Without an image section the client still gets the opening and the closing message, with
	// nothing between them.
	const BlockSection image = find_section(host_input, DATA_ID_IMAGE);
	if (image) {
		switch (transfer.format) {
		case DeliveryFormat::bmp: {
			// The bitmap is built from the host copy, so it shows a kept image when keep_image is
			// set; the jpg branch takes its pixels from the input block's bus address.
			BmpWrapper bmp(image.data, *m->config);
			bmp_signal(bmp);
			break;
		}
		case DeliveryFormat::jpg: {
			if (!maybe_fpga_input || maybe_fpga_index < 0)
				throw std::logic_error("VisionProgram::perform: maybe_fpga_input && maybe_fpga_index >= 0");
			const BlockSection fpga_image = find_section({input, input_size}, DATA_ID_IMAGE);
			// The table is read in steps of two entries per index: index 3 reads entry 6. The
			// image's distance from the start of the block is then added to that address.
			const uint32_t bus = maybe_fpga_input->descTab[2 * maybe_fpga_index];
			const uint32_t offset = fpga_image ? uint32_t(fpga_image.data - static_cast<char*>(input)) : 0;
			JpgWrapper jpg(PixelSource(bus + offset, nullptr), m->config->v100.imageWidth,
				       m->config->v100.imageHeight, image.length, transfer.quality);
			jpg_signal(jpg);
			break;
		}
		default:
			throw std::logic_error("impossible image delivery format");
		}
	}
	reply["meta"]["active"] = 0;
	json_signal(reply);

	if (perform_cyclic) {
		// The flag holds for one delivery. cyclic stays true, so perform runs the functions and
		// copies their results to the client.
		perform_cyclic = false;
		return;
	}
	cyclic = false;
	// Without perform_cyclic the functions do not run: the client gets the
	// image with zeroed results.
	const BlockSection results = find_section({output, output_size}, DATA_ID_RESULTS);
	const uint32_t length = results ? results.length : 0;
	if (results)
		std::memset(results.data, 0, length);
	// Also covers a length of 0: the host block must at least hold the directory, which keeps the
	// subtraction below from wrapping.
	if (size_t(length) + ID_HEADER_DATA_OFFSET > m->output_size)
		throw SizeMismatch(uint32_t(length + ID_HEADER_DATA_OFFSET), uint32_t(m->output_size));
	IdHeader* dir = reinterpret_cast<IdHeader*>(m->output.get());
	IdHeader_init(dir);
	// Without results in the output block, the entry spans everything behind the directory.
	DataId_write(dir, DATA_ID_RESULTS, ID_HEADER_DATA_OFFSET,
		     length ? length : uint32_t(m->output_size - ID_HEADER_DATA_OFFSET));
	// Clearing the results section above also wiped NetTime, so it is copied in again.
	copy_net_time(net_time_data, {input, input_size});
	if (length)
		std::memset(m->output.get() + ID_HEADER_DATA_OFFSET, 0, length);
	// The program's variables are cleared too, so their values do not carry over to a later run.
	if (variable_bank.impact().size && variables_block)
		std::memset(variables_block.get(), 0, variable_bank.impact().size);
}
