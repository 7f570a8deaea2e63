#include "bounded_json.h"

using nlohmann::json;

namespace {

// nlohmann's own DOM builder with the bounds checked before each step.
// json::parse with a callback would check them too, but after every array
// or object it looks through the enclosing one for values the callback
// dropped, which makes a long array of objects take time in the square of
// its length. This builder keeps only the path from the root to the
// current container, so each value costs the same.
class BoundedDomBuilder {
public:
	BoundedDomBuilder(json& root, const JsonBounds& bounds) : dom_(root, true), bounds_(bounds) {}

	bool null() { return count() && dom_.null(); }
	bool boolean(bool value) { return count() && dom_.boolean(value); }
	bool number_integer(json::number_integer_t value) { return count() && dom_.number_integer(value); }
	bool number_unsigned(json::number_unsigned_t value) { return count() && dom_.number_unsigned(value); }
	bool number_float(json::number_float_t value, const json::string_t& text)
	{
		return count() && dom_.number_float(value, text);
	}
	bool string(json::string_t& value) { return count() && dom_.string(value); }
	bool binary(json::binary_t& value) { return count() && dom_.binary(value); }
	bool key(json::string_t& value) { return count() && dom_.key(value); }

	bool start_object(std::size_t size) { return count() && open() && dom_.start_object(size); }
	bool end_object() { return close() && dom_.end_object(); }
	bool start_array(std::size_t size) { return count() && open() && dom_.start_array(size); }
	bool end_array() { return close() && dom_.end_array(); }

	template <class Exception>
	bool parse_error(std::size_t position, const std::string& token, const Exception& e)
	{
		return dom_.parse_error(position, token, e); // throws e
	}

private:
	bool count()
	{
		if (++values_ > bounds_.values)
			throw JsonOutOfBounds{"more than " + std::to_string(bounds_.values) + " values and keys"};
		return true;
	}
	bool open()
	{
		if (depth_ >= bounds_.depth)
			throw JsonOutOfBounds{"nesting deeper than " + std::to_string(bounds_.depth) + " levels"};
		++depth_;
		return true;
	}
	bool close()
	{
		--depth_;
		return true;
	}

	nlohmann::detail::json_sax_dom_parser<json> dom_;
	const JsonBounds bounds_;
	int depth_ = 0;
	std::size_t values_ = 0;
};

} // namespace

json parse_within(const std::string& text, const JsonBounds& bounds)
{
	json value;
	BoundedDomBuilder builder(value, bounds);
	// The builder throws rather than return false.
	json::sax_parse(text, &builder);
	return value;
}
