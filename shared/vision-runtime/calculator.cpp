/*
 * Evaluates an integer expression by recursive descent with one token of lookahead. calculate
 * opens the text as a stream and loads the first token; expression handles + and -, term handles *
 * and /, and prim handles numbers, names, unary minus and parentheses. Each level returns with
 * current_ on the first token it did not consume, and its caller decides from that token whether
 * to go on. All failures are thrown as CalculationError.
 */
#include "calculator.h"

#include <cctype>
#include <climits>

namespace {

// An operator token uses its own character code as its kind. Those codes run from 40 for '(' to 47
// for '/', so they cannot collide with these values.
enum : uint8_t {
	kind_name = 0,
	kind_number = 1,
	kind_end = 2,
};

// Deeper nesting is refused before it can exhaust the loading thread's
// stack: descriptions come from uploaded programs.
constexpr unsigned max_depth = 256;

// Two's-complement arithmetic without undefined behaviour: wrap through
// unsigned values.
int32_t wrap(uint32_t v)
{
	return static_cast<int32_t>(v);
}

int32_t sum(int32_t a, int32_t b)
{
	return wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t difference(int32_t a, int32_t b)
{
	return wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t product(int32_t a, int32_t b)
{
	return wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

int32_t negate(int32_t a)
{
	return wrap(0u - static_cast<uint32_t>(a));
}

// Truncates toward zero; INT_MIN / -1 wraps to INT_MIN instead of trapping.
int32_t quotient(int32_t a, int32_t b)
{
	if (b == -1)
		return negate(a);
	return a / b;
}

bool is_operator(int c)
{
	return c == '(' || c == ')' || c == '*' || c == '+' || c == '-' || c == '/';
}

// Counts one nesting level for the lifetime of a call. A parenthesis costs two levels, one in
// expression and one in prim, so 127 nested parentheses around a number reach exactly 256 and 128
// are refused. A unary minus costs one.
class DepthGuard {
public:
	explicit DepthGuard(unsigned& depth) : depth_(depth)
	{
		if (++depth_ > max_depth) {
			// The destructor does not run when the constructor throws, so the count is taken back
			// here.
			--depth_;
			throw Calculator::CalculationError("expression nested too deeply");
		}
	}
	~DepthGuard() { --depth_; }
	DepthGuard(const DepthGuard&) = delete;
	DepthGuard& operator=(const DepthGuard&) = delete;

private:
	unsigned& depth_;
};

} // namespace

Calculator::Calculator() : current_{kind_end, "", 0}
{
}

Calculator::Calculator(const Calculator& other) : symbols(other.symbols), current_{kind_end, "", 0}
{
}

Calculator& Calculator::operator=(const Calculator& other)
{
	symbols = other.symbols;
	input_.reset();
	current_ = Token{kind_end, "", 0};
	return *this;
}

Calculator::~Calculator() = default;

int Calculator::calculate(const std::string& text)
{
	input_ = std::make_unique<std::istringstream>(text);
	depth_ = 0;
	get_token();
	if (current_.kind == kind_end)
		throw CalculationError("Empty Calculation!");
	// The first token is already loaded, so false keeps the descent from skipping it.
	return expression(false);
}

void Calculator::get_token()
{
	if (!input_)
		throw CalculationError("invalid token stream state!");
	std::istream& in = *input_;

	char c = 0;
	do {
		if (!in.get(c)) {
			current_ = Token{kind_end, "", 0};
			return;
		}
	} while (std::isspace(static_cast<unsigned char>(c)));

	// A NUL character inside the text ends the expression like the end of the input does.
	if (c == '\0') {
		current_ = Token{kind_end, "", 0};
		return;
	}
	if (is_operator(c)) {
		current_ = Token{static_cast<uint8_t>(c), std::string(1, c), 0};
		return;
	}
	if (std::isdigit(static_cast<unsigned char>(c))) {
		// The stream's extraction saturates a literal past INT_MAX and
		// marks the stream failed, which ends the token stream.
		in.putback(c);
		int32_t value = 0;
		in >> value;
		current_ = Token{kind_number, "", value};
		return;
	}
	if (std::isalpha(static_cast<unsigned char>(c))) {
		std::string name(1, c);
		while (in.get(c)) {
			if (!std::isalnum(static_cast<unsigned char>(c))) {
				// The character that ends a name may be an operator, so it goes back for the next
				// call. In "n*2" the '*' would otherwise be lost.
				in.putback(c);
				break;
			}
			name += c;
		}
		current_ = Token{kind_name, name, 0};
		return;
	}
	throw CalculationError(std::string("bad token '") + c + "'");
}

// With get true a new token is read first; with false the descent starts on current_. The loop
// folds from the left, so 10-4-3 gives 6 and then 3.
int32_t Calculator::expression(bool get)
{
	DepthGuard guard(depth_);
	int32_t value = term(get);
	for (;;) {
		if (current_.kind == '+')
			value = sum(value, term(true));
		else if (current_.kind == '-')
			value = difference(value, term(true));
		else
			return value;
	}
}

int32_t Calculator::term(bool get)
{
	int32_t value = prim(get);
	for (;;) {
		if (current_.kind == '*') {
			value = product(value, prim(true));
		} else if (current_.kind == '/') {
			int32_t divisor = prim(true);
			// Tested before quotient, which divides without checking for zero.
			if (divisor == 0)
				throw CalculationError("divide by 0");
			value = quotient(value, divisor);
		} else {
			return value;
		}
	}
}

int32_t Calculator::prim(bool get)
{
	DepthGuard guard(depth_);
	if (get)
		get_token();

	switch (current_.kind) {
	case kind_number: {
		int32_t value = current_.value;
		get_token();
		return value;
	}
	case kind_name: {
		// The name must be looked up before get_token replaces current_. The iterator stays valid
		// because reading tokens does not touch symbols.
		auto it = symbols.find(current_.text);
		if (it == symbols.end())
			throw CalculationError("no value for " + current_.text + " found");
		get_token();
		return it->second;
	}
	case '-':
		// The minus applies to the next primary only, so -7/2 is (-7)/2 and gives -3.
		return negate(prim(true));
	case '(': {
		int32_t value = expression(true);
		if (current_.kind != ')')
			throw CalculationError("')' expected");
		get_token();
		return value;
	}
	default:
		throw CalculationError("primary expected");
	}
}
