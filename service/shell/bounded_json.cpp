#include "bounded_json.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include <unistd.h>

using nlohmann::json;

namespace {

constexpr std::size_t word = sizeof(std::size_t);
constexpr std::size_t alignment = std::max(2 * word, alignof(std::max_align_t));
// From this size on an allocation may be mapped on its own, in whole pages
// (glibc's default threshold; below it blocks come from the heap).
constexpr std::size_t mapped_from = 128 * 1024;

std::size_t round_up(std::size_t n, std::size_t to)
{
	return (n + to - 1) / to * to;
}

std::size_t page_size()
{
	static const std::size_t size = std::max<long>(sysconf(_SC_PAGESIZE), 4096);
	return size;
}

// What the heap holds for an allocation of n bytes: the block with its size
// word, aligned, at least four words (a free block's links); pages of their
// own for large ones.
std::size_t heap_block(std::size_t n)
{
	if (n >= mapped_from)
		return round_up(n + 4 * word, page_size());
	return round_up(std::max(n + word, 4 * word), alignment);
}

const std::size_t short_string_capacity = std::string().capacity();

// The characters of a string, when they are not kept inside the object.
std::size_t characters(const std::string& text)
{
	return text.capacity() > short_string_capacity ? heap_block(text.capacity() + 1) : 0;
}

using member_t = json::object_t::value_type;
// A tree node: colour and three links, then the key and value.
constexpr std::size_t tree_node = (4 * sizeof(void*) + alignof(member_t) - 1) / alignof(member_t) * alignof(member_t) +
				  sizeof(member_t);

// Builds the value from the parser's events, with the bounds checked before
// each step. It keeps only the path from the root to the container being
// filled, so each value costs the same whatever the shape (json::parse
// with a callback looks through the enclosing container after every array
// or object it ends, which takes a long array of objects time in the
// square of its length). Strings and keys are moved out of the parser's
// buffer. Array buffers grow here, by doubling as the library does, so
// that each new buffer is reckoned before it is taken.
class BoundedDomBuilder {
public:
	BoundedDomBuilder(json& root, const JsonBounds& bounds) : root_(root), bounds_(bounds) {}

	bool null() { return put(nullptr, 0); }
	bool boolean(bool value) { return put(value, 0); }
	bool number_integer(json::number_integer_t value) { return put(value, 0); }
	bool number_unsigned(json::number_unsigned_t value) { return put(value, 0); }
	bool number_float(json::number_float_t value, const json::string_t&) { return put(value, 0); }
	bool string(json::string_t& value)
	{
		return put(std::move(value), heap_block(sizeof(json::string_t)) + characters(value));
	}
	bool binary(json::binary_t& value)
	{
		const std::size_t heap = heap_block(sizeof(json::binary_t)) + heap_block(value.capacity());
		return put(json::binary(std::move(value)), heap);
	}

	bool key(json::string_t& name)
	{
		take(heap_block(tree_node) + characters(name));
		member_ = &path_.back()->get_ref<json::object_t&>()[std::move(name)];
		return true;
	}

	bool start_object(std::size_t) { return open(json::value_t::object, heap_block(sizeof(json::object_t))); }
	bool end_object() { return close(); }
	bool start_array(std::size_t) { return open(json::value_t::array, heap_block(sizeof(json::array_t))); }
	bool end_array() { return close(); }

	template <class Exception>
	bool parse_error(std::size_t, const std::string&, const Exception& e)
	{
		throw e;
	}

private:
	void take(std::size_t bytes)
	{
		taken_ += bytes;
		if (taken_ > bounds_.value_bytes)
			throw JsonOutOfBounds{"value would take more than " + std::to_string(bounds_.value_bytes) +
					      " bytes"};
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
			json::array_t& array = container.get_ref<json::array_t&>();
			if (array.size() == array.capacity())
				grow(array);
			array.emplace_back(std::forward<Value>(value));
			return &array.back();
		}
		*member_ = json(std::forward<Value>(value));
		return member_;
	}

	void grow(json::array_t& array)
	{
		const std::size_t had = array.capacity();
		const std::size_t wanted = had ? 2 * had : 1;
		// Both buffers are held while the elements move.
		take(heap_block(wanted * sizeof(json)));
		array.reserve(wanted);
		if (had)
			taken_ -= heap_block(had * sizeof(json));
	}

	template <class Value>
	bool put(Value&& value, std::size_t heap)
	{
		take(heap);
		place(std::forward<Value>(value));
		return true;
	}

	bool open(json::value_t kind, std::size_t heap)
	{
		if (static_cast<int>(path_.size()) >= bounds_.depth)
			throw JsonOutOfBounds{"nesting deeper than " + std::to_string(bounds_.depth) + " levels"};
		take(heap);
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
	std::size_t taken_ = 0;
};

bool holds_values(const json& value)
{
	return (value.is_array() || value.is_object()) && !value.empty();
}

} // namespace

namespace {

bool in_number(char c)
{
	return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// One pass over the text, as the reader would split it into tokens: only
// strings and numbers can be long.
void check_tokens(const std::string& text, const JsonBounds& bounds)
{
	const char* p = text.data();
	const char* const end = p + text.size();
	while (p < end) {
		if (*p == '"') {
			const char* const start = ++p;
			while (p < end && *p != '"')
				p += *p == '\\' ? 2 : 1;
			if (std::size_t(std::min(p, end) - start) > bounds.string_bytes)
				throw JsonOutOfBounds{"a string longer than " + std::to_string(bounds.string_bytes) +
						      " bytes"};
			++p;
		} else if (*p == '-' || (*p >= '0' && *p <= '9')) {
			const char* const start = p;
			while (p < end && in_number(*p))
				++p;
			if (std::size_t(p - start) > bounds.number_bytes)
				throw JsonOutOfBounds{"a number longer than " + std::to_string(bounds.number_bytes) +
						      " characters"};
		} else {
			++p;
		}
	}
}

} // namespace

json parse_within(const std::string& text, const JsonBounds& bounds)
{
	if (bounds.string_bytes != SIZE_MAX || bounds.number_bytes != SIZE_MAX)
		check_tokens(text, bounds);
	json value;
	BoundedDomBuilder builder(value, bounds);
	try {
		// The builder throws rather than return false.
		json::sax_parse(text, &builder);
	} catch (...) {
		// What was made of a refused text may be a bound's worth.
		dismantle(std::move(value));
		throw;
	}
	return value;
}

void dismantle(json&& value)
{
	std::vector<json> path;
	path.push_back(std::move(value));
	while (!path.empty()) {
		json& last = path.back();
		json child;
		if (last.is_array() && !last.empty()) {
			json::array_t& array = last.get_ref<json::array_t&>();
			// what holds no values is freed in its place: a million
			// numbers cost no million moves
			while (!array.empty() && !holds_values(array.back()))
				array.pop_back();
			if (array.empty())
				continue;
			child = std::move(array.back());
			array.pop_back();
		} else if (last.is_object() && !last.empty()) {
			json::object_t& object = last.get_ref<json::object_t&>();
			auto member = object.begin();
			child = std::move(member->second);
			object.erase(member);
		} else {
			path.pop_back(); // empty, or a scalar: freed at once
			continue;
		}
		// A child holding values waits its turn on the path; any other
		// is freed as it leaves this scope, without recursing.
		if (holds_values(child))
			path.push_back(std::move(child));
	}
}
