/*
 * Finds sections in data blocks and attaches parameter banks to them, or detaches a bank whose
 * section is absent.
 */
#include "block_binding.h"

#include <cstring>

#include "fpga_data.h"
#include "parameter_bank.h"

BlockSection find_section(const DataBlock& block, uint16_t id)
{
	if (!block.base || block.size < ID_HEADER_DATA_OFFSET)
		return {};
	uint32_t length = 0;
	char* data = static_cast<char*>(DataId_find(static_cast<IdHeader*>(block.base), id, &length));
	if (!data)
		return {};
	const size_t offset = size_t(data - static_cast<char*>(block.base));
	// Comparing with the room left avoids a sum that could wrap: in a block of 100 bytes, offset
	// 90 and length 20 fail as 20 > 10.
	if (offset > block.size || length > block.size - offset)
		return {};
	return {data, length};
}

void attach_to_section(ParameterBank& bank, const BlockSection& section)
{
	if (section)
		bank.attach_within(section.data, section.length);
	else
		bank.attach(nullptr);
}

void bind_program_banks(ParameterBank& inputs, ParameterBank& outputs, const DataBlock& input,
			const DataBlock& output, bool zero_outputs)
{
	const BlockSection ports = find_section(input, DATA_ID_CYCLIC);
	const BlockSection results = find_section(output, DATA_ID_RESULTS);
	try {
		// Inputs go first, so when they are refused the results are not zeroed.
		attach_to_section(inputs, ports);
		if (results && zero_outputs)
			std::memset(results.data, 0, results.length);
		attach_to_section(outputs, results);
	} catch (...) {
		outputs.attach(nullptr);
		inputs.attach(nullptr);
		throw;
	}
}
