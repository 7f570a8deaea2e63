// Evaluates the size expressions of vision-function descriptions (element
// counts, OCTET lengths, byte sizes, model counts) over the instance's
// vision constants: integers, names, + - * /, unary minus and parentheses,
// in 32-bit two's-complement arithmetic. Recursive descent over a small
// token stream; not reentrant (it holds the token state).
#ifndef VISION_CALCULATOR_H
#define VISION_CALCULATOR_H

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

class Calculator {
public:
	// Every failure of the calculator; it stays usable afterwards.
	class CalculationError : public std::runtime_error {
	public:
		explicit CalculationError(const std::string& text) : std::runtime_error(text) {}
	};

	Calculator();
	// A copy takes the symbols only and starts without input.
	Calculator(const Calculator& other);
	Calculator& operator=(const Calculator& other);
	~Calculator();

	// Value of the leading expression of text; the rest of the text is not
	// examined.
	int calculate(const std::string& text);

	// Names usable in expressions; the description fills them.
	std::map<std::string, int32_t> symbols;

private:
	struct Token {
		uint8_t kind;
		std::string text;
		int32_t value;
	};

	void get_token();
	int32_t expression(bool get);
	int32_t term(bool get);
	int32_t prim(bool get);

	std::unique_ptr<std::istringstream> input_;
	Token current_;
	unsigned depth_ = 0; // nesting of the expression being evaluated
};

#endif
