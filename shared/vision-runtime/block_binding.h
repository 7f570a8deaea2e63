// Binding parameter banks to the sections of data blocks. A data block (an
// FPGA input or result buffer, or a host block of the websocket memory)
// starts with a DataId directory that lists its sections; the program's and
// functions' banks are attached to sections: port inputs (DataId 2) and
// results (DataId 256).
//
// The directories of input blocks come from the FPGA, and a bank's layout
// from an uploaded description: a section whose range leaves its block
// counts as absent, and a bank that does not fit its section is refused
// (SizeMismatch) rather than attached.
#ifndef VISION_BLOCK_BINDING_H
#define VISION_BLOCK_BINDING_H

#include <cstddef>
#include <cstdint>

class ParameterBank;

// A block with a DataId directory and its size in bytes.
struct DataBlock {
	void* base = nullptr;
	size_t size = 0;
};

// One section of a block.
struct BlockSection {
	char* data = nullptr;
	uint32_t length = 0;
	explicit operator bool() const { return data != nullptr; }
};

// Section id of block; none for a null block, a block too small for its
// directory, a directory without that section, or a section that does not
// lie inside the block.
BlockSection find_section(const DataBlock& block, uint16_t id);

// bank attached to the section (none: detached). SizeMismatch {bytes the
// bank needs, section length} when its parameters do not fit; the bank is
// then left as it was.
void attach_to_section(ParameterBank& bank, const BlockSection& section);

// The program's banks on a pair of blocks: inputs on DataId 2 of input,
// outputs on DataId 256 of output, that section zeroed first with
// zero_outputs. A null block, or one without the section, detaches the
// bank. A bank refused (SizeMismatch) leaves both banks detached.
void bind_program_banks(ParameterBank& inputs, ParameterBank& outputs, const DataBlock& input,
			const DataBlock& output, bool zero_outputs);

#endif
