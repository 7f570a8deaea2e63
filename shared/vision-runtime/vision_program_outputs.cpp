// VisionProgram: the result block's directory, the program's banks on the
// blocks of a run, and the special outputs Status, CycleTime and NetTime.
#include "vision_program.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fpga_data.h"

// The length comes from the published layout, not from the bank, so it can be asked without
// holding the program.
size_t VisionProgram::results_length() const
{
	return current_output_layout().results_length;
}

char* VisionProgram::init_result_block(void* block, bool zero)
{
	return write_result_block(block, uint32_t(results_length()), zero);
}

char* VisionProgram::write_result_block(void* block, uint32_t length, bool zero)
{
	// Nothing is checked here: the block must hold ID_HEADER_DATA_OFFSET plus length bytes. The
	// overload that takes a size makes sure of that first.
	IdHeader* dir = static_cast<IdHeader*>(block);
	IdHeader_init(dir);
	DataId_write(dir, DATA_ID_RESULTS, ID_HEADER_DATA_OFFSET, length);
	char* results = static_cast<char*>(block) + ID_HEADER_DATA_OFFSET;
	if (zero)
		std::memset(results, 0, length);
	return results;
}

char* VisionProgram::init_result_block(void* block, size_t size, bool zero)
{
	// This test also keeps the subtraction below from wrapping for a block smaller than its
	// directory.
	if (!block || size < ID_HEADER_DATA_OFFSET)
		return nullptr;
	const size_t area = size - ID_HEADER_DATA_OFFSET;
	// With no known place for Status, the whole area becomes the results section, so that
	// locate_special_outputs can spread the status over it. The length is capped because the
	// directory entry holds 32 bits.
	if (current_output_layout().status_in_every_word)
		return write_result_block(block, uint32_t(std::min<size_t>(area, UINT32_MAX)), zero);
	if (results_length() > area)
		return nullptr;
	return init_result_block(block, zero);
}

void VisionProgram::refresh_special_outputs()
{
	// A program without one of these parameters keeps the location that locate_special_outputs
	// found for it.
	if (cycle_time_param)
		cycle_time_data = static_cast<uint16_t*>(cycle_time_param->data());
	if (net_time_param)
		net_time_data = static_cast<int32_t*>(net_time_param->data());
	if (status_param) {
		status_data = static_cast<uint16_t*>(status_param->data());
		status_words = status_data ? 1 : 0;
	}
}

namespace {

memory_impact extent_of(const Parametric* p)
{
	// Size 0 stands for "no such output": located refuses it, and stand_in_for_failed_start tests
	// for it.
	return p ? p->extent() : memory_impact{0, 0};
}

// Where an output of extent e lies in the section, or null when it leaves
// it (or the program has no such output).
template <class T>
T* located(const memory_impact& e, const BlockSection& section)
{
	// The offset is tested before the subtraction, which therefore cannot go below zero. In an
	// 8-byte section a 2-byte output fits at offset 6, but not at 7, where only 1 byte is left.
	if (!section || e.size < sizeof(T) || e.offset > section.length || e.size > section.length - e.offset)
		return nullptr;
	return reinterpret_cast<T*>(section.data + e.offset);
}

} // namespace

// Called by load, which holds the program: the banks are its own.
void VisionProgram::publish_output_layout()
{
	publish_output_layout({output_bank.impact().end(), extent_of(cycle_time_param), extent_of(net_time_param),
			       extent_of(status_param)});
}

void VisionProgram::publish_output_layout(const OutputLayout& layout)
{
	// The layout has a mutex of its own because perform reads it before it tries for the program's
	// mutex.
	std::lock_guard<std::mutex> lock(output_layout_mutex);
	output_layout = layout;
}

void VisionProgram::stand_in_for_failed_start(const OutputLayout& failed)
{
	// From here on perform throws NoVF. The status place is taken from the failed program if it
	// has one, else from the layout already published; only when neither knows one does the status
	// go into every word.
	runnable = false;
	if (failed.status.size != 0)
		publish_output_layout(failed);
	else if (current_output_layout().status.size == 0) {
		OutputLayout everywhere;
		everywhere.status_in_every_word = true;
		publish_output_layout(everywhere);
	}
}

VisionProgram::OutputLayout VisionProgram::current_output_layout() const
{
	std::lock_guard<std::mutex> lock(output_layout_mutex);
	return output_layout;
}

void VisionProgram::locate_special_outputs(const DataBlock& result)
{
	const OutputLayout places = current_output_layout();
	const BlockSection section = find_section(result, DATA_ID_RESULTS);
	cycle_time_data = located<uint16_t>(places.cycle_time, section);
	net_time_data = located<int32_t>(places.net_time, section);
	status_data = located<uint16_t>(places.status, section);
	status_words = status_data ? 1 : 0;
	if (places.status_in_every_word && section && section.length >= sizeof(uint16_t)) {
		status_data = reinterpret_cast<uint16_t*>(section.data);
		// An odd last byte is left out: a section of 7 bytes gives 3 words.
		status_words = section.length / sizeof(uint16_t);
	}
}

// The locations come from a result block bound by a run; memcpy, because
// nothing aligns the outputs' offsets.
void VisionProgram::set_nettime(int32_t value)
{
	if (net_time_data)
		std::memcpy(net_time_data, &value, sizeof value);
}

void VisionProgram::set_status(uint16_t value)
{
	char* word = reinterpret_cast<char*>(status_data);
	for (size_t i = 0; word && i < status_words; ++i, word += sizeof value)
		std::memcpy(word, &value, sizeof value);
}

void VisionProgram::set_cycletime(uint16_t value)
{
	if (cycle_time_data)
		std::memcpy(cycle_time_data, &value, sizeof value);
}

void VisionProgram::release_outputs()
{
	// After this the setters do nothing until a block is located or bound again.
	cycle_time_data = nullptr;
	status_data = nullptr;
	status_words = 0;
	net_time_data = nullptr;
}

void VisionProgram::bind_memory(const DataBlock& input, const DataBlock& output, bool zero)
{
	bind_program_banks(input_bank, output_bank, input, output, zero);
	// RunScope detaches the banks with an empty output. The locations stay as they are then, so
	// that a status set after the run still reaches the result block.
	if (output.base)
		refresh_special_outputs();
}
