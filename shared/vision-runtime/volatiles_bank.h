// VolatilesBank: the volatile inputs of a vision function, values that may
// change from one image to the next. It keeps a shadow copy of its
// parameters' bytes so that the step machine can ask before each execution
// whether any of them changed since the values last went to the
// procedures.
//
// The shadow holds the bytes of every parameter end to end, in list order,
// whatever their offsets in the attached block. It is sized at the first
// snapshot; a parameter added later counts as changed until the next
// snapshot, which sizes the shadow anew.
#ifndef VISION_VOLATILES_BANK_H
#define VISION_VOLATILES_BANK_H

#include <string>
#include <memory>

#include "parameter_bank.h"

class VolatilesBank : public ParameterBank {
public:
	explicit VolatilesBank(const std::string& name);

	// True when a value changed since the last snapshot (bytes compared;
	// once true it stays true until the next snapshot). Before the first
	// snapshot: whether the bank holds a parameter.
	bool changed() override;
	// Copies the current bytes into the shadow; clears the changed flag.
	void snapshot() override;

	// Null before the first snapshot.
	const char* shadow() const { return shadow_.get(); }
	size_t shadow_size() const { return shadow_size_; }

private:
	// The bytes of all parameters end to end.
	size_t bytes() const;

	std::unique_ptr<char[]> shadow_;
	size_t shadow_size_ = 0;
};

#endif
