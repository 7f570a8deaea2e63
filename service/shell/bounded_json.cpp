#include "bounded_json.h"

#include <utility>
#include <vector>

using nlohmann::json;

namespace {

// Builds the value from the parser's events, with the bounds checked before
// each step. It keeps only the path from the root to the container being
// filled, so each value costs the same whatever the shape (json::parse
// with a callback looks through the enclosing container after every array
// or object it ends, which takes a long array of objects time in the
// square of its length). Strings are moved out of the parser's buffer.
class BoundedDomBuilder {
public:
	BoundedDomBuilder(json& root, const JsonBounds& bounds) : root_(root), bounds_(bounds) {}

	bool null() { return put(nullptr); }
	bool boolean(bool value) { return put(value); }
	bool number_integer(json::number_integer_t value) { return put(value); }
	bool number_unsigned(json::number_unsigned_t value) { return put(value); }
	bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
	bool string(json::string_t& value) { return put(std::move(value)); }
	bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }

	bool key(json::string_t& name)
	{
		count();
		member_ = &(*path_.back())[std::move(name)];
		return true;
	}

	bool start_object(std::size_t) { return open(json::value_t::object); }
	bool end_object() { return close(); }
	bool start_array(std::size_t) { return open(json::value_t::array); }
	bool end_array() { return close(); }

	template <class Exception>
	bool parse_error(std::size_t, const std::string&, const Exception& e)
	{
		throw e;
	}

private:
	void count()
	{
		if (++values_ > bounds_.values)
			throw JsonOutOfBounds{"more than " + std::to_string(bounds_.values) + " values and keys"};
	}

	// Where the next value goes: the root, the end of the array being
	// filled, or the member whose key came last.
	template <class Value>
	json* place(Value&& value)
	{
		if (path_.empty()) {
			root_ = json(std::forward<Value>(value));
			return &root_;
		}
		json& container = *path_.back();
		if (container.is_array()) {
			container.get_ref<json::array_t&>().emplace_back(std::forward<Value>(value));
			return &container.get_ref<json::array_t&>().back();
		}
		*member_ = json(std::forward<Value>(value));
		return member_;
	}

	template <class Value>
	bool put(Value&& value)
	{
		count();
		place(std::forward<Value>(value));
		return true;
	}

	bool open(json::value_t kind)
	{
		count();
		if (static_cast<int>(path_.size()) >= bounds_.depth)
			throw JsonOutOfBounds{"nesting deeper than " + std::to_string(bounds_.depth) + " levels"};
		path_.push_back(place(kind));
		return true;
	}

	bool close()
	{
		path_.pop_back();
		return true;
	}

	json& root_;
	const JsonBounds bounds_;
	std::vector<json*> path_;
	json* member_ = nullptr;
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
