// Helpers of the typed-parameter tests: a minimal bank that owns a block and
// places its parameters in one pass, std::cerr captured, and a sample value
// per stored type for the tests that run over every stored type.
#ifndef TESTS_VISION_PARAMETER_TEST_SUPPORT_H
#define TESTS_VISION_PARAMETER_TEST_SUPPORT_H

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parameter.h"
#include "parameter_bank.h"

// A bank with a zeroed block of its own; its parameters leave the block
// (and destroy the objects they constructed there) before it is freed.
class TestBank : public ParameterBank {
public:
	explicit TestBank(const std::string& name, size_t block_size = 256)
		: ParameterBank(name), block_(block_size, 0)
	{
	}
	~TestBank() override { place_all(nullptr); }

	std::shared_ptr<Parametric> add(std::shared_ptr<Parametric> p)
	{
		params.push_back(p);
		return p;
	}
	// One placement pass over the block (or none); answers the cursor.
	size_t place_all(char* base)
	{
		size_t cursor = 0;
		Placement placement{base, &cursor, this};
		for (auto& p : params)
			p->attach(placement);
		return cursor;
	}
	size_t place() { return place_all(block()); }
	// A new parameter, added and placed with the others.
	template <class P, class... Args>
	std::shared_ptr<P> placed(Args&&... args)
	{
		auto p = std::make_shared<P>(std::forward<Args>(args)...);
		add(p);
		place();
		return p;
	}
	char* block() { return block_.data(); }

	std::vector<std::shared_ptr<Parametric>> params;

private:
	std::vector<char> block_;
};

// What a block of code writes to std::cerr.
class CerrCapture {
public:
	CerrCapture() : saved_(std::cerr.rdbuf(text_.rdbuf())) {}
	~CerrCapture() { std::cerr.rdbuf(saved_); }
	std::string text() const { return text_.str(); }

private:
	std::ostringstream text_;
	std::streambuf* saved_;
};

inline std::string printed(const Parametric& p)
{
	std::ostringstream os;
	p.print(os);
	return os.str();
}

inline std::string address_text(const void* p)
{
	std::ostringstream os;
	os << p;
	return os.str();
}

// Distinct sample values of a stored type, and their equality.
template <class T>
struct Sample {
	static T value(int i) { return static_cast<T>(i * 3 + 1); }
	static bool same(const T& a, const T& b) { return a == b; }
};

#endif
