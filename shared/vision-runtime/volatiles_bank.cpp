#include "volatiles_bank.h"

#include <cstdint>
#include <stdexcept>

VolatilesBank::VolatilesBank(const std::string& name) : ParameterBank(name) {}

size_t VolatilesBank::bytes() const
{
	size_t total = 0;
	for (const auto& p : params_) {
		const size_t size = p->extent().size;
		if (size >= SIZE_MAX - total)
			throw std::length_error("volatiles bank " + name_ + ": shadow beyond the address space");
		total += size;
	}
	return total;
}

bool VolatilesBank::changed()
{
	if (changed_)
		return true;
	if (!shadow_)
		return !params_.empty();
	size_t at = 0;
	for (const auto& p : params_) {
		const size_t size = p->extent().size;
		// A parameter the shadow does not cover has no earlier value.
		if (size > shadow_size_ - at) {
			changed_ = true;
			return true;
		}
		void* copy = shadow_.get() + at;
		if (p->compare_to(copy) != 0) {
			changed_ = true;
			return true;
		}
		at += size;
	}
	return false;
}

void VolatilesBank::snapshot()
{
	const size_t total = bytes();
	if (!shadow_ || total != shadow_size_) {
		// One byte more, so that the shadow of parameters without bytes
		// is an address too.
		shadow_.reset(new char[total + 1]());
		shadow_size_ = total;
	}
	size_t at = 0;
	for (const auto& p : params_) {
		void* copy = shadow_.get() + at;
		p->copy_to(copy);
		at += p->extent().size;
	}
	changed_ = false;
}
