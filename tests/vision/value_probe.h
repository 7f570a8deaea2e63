// One parameter placed alone in a test bank: raw values in, presented
// values out, and back.
#ifndef TESTS_VISION_VALUE_PROBE_H
#define TESTS_VISION_VALUE_PROBE_H

#include <memory>
#include <stdexcept>

#include "parameter.h"
#include "parameter_test_support.h"

template <class T, class U>
class ValueProbe {
public:
	explicit ValueProbe(std::shared_ptr<Parametric> p) : bank_("probe"), p_(std::move(p))
	{
		typed_ = dynamic_cast<Parameter<T, U>*>(p_.get());
		if (!typed_)
			throw std::runtime_error("parameter of another class");
		bank_.add(p_);
		bank_.place();
	}
	U present(T raw)
	{
		typed_->set(&raw, 0, 1);
		return typed_->get_scalar();
	}
	T store(U value)
	{
		typed_->set_scalar(value, 0, 1);
		T raw{};
		typed_->get(&raw, 0, 1);
		return raw;
	}

private:
	TestBank bank_;
	std::shared_ptr<Parametric> p_;
	Parameter<T, U>* typed_;
};

#endif
