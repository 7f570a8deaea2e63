// Checks that a call throws exactly the exception type E with a given text.
#ifndef TESTS_VISION_THROWS_TEXT_H
#define TESTS_VISION_THROWS_TEXT_H

#include <functional>
#include <string>

#include <gtest/gtest.h>

template <class E>
::testing::AssertionResult throws_text(const std::function<void()>& f, const std::string& text)
{
	try {
		f();
	} catch (const E& e) {
		if (typeid(e) != typeid(E))
			return ::testing::AssertionFailure() << "threw a subclass: " << typeid(e).name();
		if (e.what() != text)
			return ::testing::AssertionFailure() << "text \"" << e.what() << "\"";
		return ::testing::AssertionSuccess();
	} catch (...) {
		return ::testing::AssertionFailure() << "threw another type";
	}
	return ::testing::AssertionFailure() << "did not throw";
}

#endif
