/*
 * Measures a JSON value by walking it recursively and adding up text bytes and memory, without
 * building the text of containers or strings. Each addition is checked against the bounds, so an
 * oversized value ends the walk by exception instead of being visited whole. The caller's
 * DocumentWork outlives single walks and so limits the sum of them.
 */
#include "document_size.h"

#include <map>
#include <vector>

using nlohmann::json;

namespace {

// The costs of the library's containers: a string past the short-string
// buffer has its bytes on the heap; an object member is a tree node holding
// its key and value.
constexpr int64_t short_string = 15;
constexpr int64_t tree_node = 32;

// A string of 15 bytes costs only the string object; one of 16 adds 17, its bytes and the
// terminator.
int64_t string_memory(const std::string& s)
{
	return int64_t(sizeof(std::string)) + (int64_t(s.size()) > short_string ? int64_t(s.size()) + 1 : 0);
}

std::string too_large_text()
{
	return "document too large: more than " + std::to_string(document_bound::text_bytes) + " bytes";
}

std::string too_much_memory_text()
{
	return "document too large: more than " + std::to_string(document_bound::memory_bytes) +
	       " bytes of memory";
}

// Counting starts at 1 so that 0 has one digit; 255 goes to 25, then 2, giving 3.
int64_t digits(uint64_t n)
{
	int64_t count = 1;
	while (n >= 10) {
		n /= 10;
		count++;
	}
	return count;
}

// One walk: the running size, checked at every value.
class Walk {
public:
	explicit Walk(DocumentWork& work) : work_(work) {}

	void value(const json& v, std::size_t level)
	{
		work_.add(1);
		add({0, int64_t(sizeof(json))});
		switch (v.type()) {
		case json::value_t::null:
		case json::value_t::discarded:
			add({4, 0});
			break;
		case json::value_t::boolean:
			add({v.get<bool>() ? 4 : 5, 0});
			break;
		case json::value_t::number_integer: {
			const int64_t i = v.get<int64_t>();
			// Negating as unsigned keeps the smallest int64_t from overflowing. For -42 this is 1
			// for the sign plus 2 digits.
			add({(i < 0 ? 1 : 0) + digits(i < 0 ? 0 - uint64_t(i) : uint64_t(i)), 0});
			break;
		}
		case json::value_t::number_unsigned:
			add({digits(v.get<uint64_t>()), 0});
			break;
		case json::value_t::number_float:
		case json::value_t::binary:
			add({int64_t(v.dump().size()), 0});
			break;
		case json::value_t::string: {
			const std::string& s = v.get_ref<const std::string&>();
			add({int64_t(json_string_text(s)), string_memory(s)});
			break;
		}
		case json::value_t::array:
			enter(level);
			// Brackets plus separators: three elements cost 2 + 2 bytes, an empty array just 2.
			add({2 + (v.empty() ? 0 : int64_t(v.size()) - 1), int64_t(sizeof(std::vector<json>))});
			for (const json& e : v)
				value(e, level + 1);
			break;
		case json::value_t::object:
			enter(level);
			add({2 + (v.empty() ? 0 : int64_t(v.size()) - 1), int64_t(sizeof(std::map<std::string, json>))});
			for (auto it = v.begin(); it != v.end(); ++it) {
				add(member_size(it.key()));
				value(it.value(), level + 1);
			}
			break;
		}
	}

	DocumentSize size;

private:
	static void enter(std::size_t level)
	{
		// Containers may sit at levels 0 to 511; the check comes before the recursion and so
		// bounds the stack as well.
		if (level >= document_bound::depth)
			throw DocumentBoundError("document too deep: more than " + std::to_string(document_bound::depth) +
						 " levels");
	}

	void add(const DocumentSize& more)
	{
		size.text += more.text;
		size.memory += more.memory;
		check_document_size(size);
	}

	DocumentWork& work_;
};

} // namespace

void DocumentWork::add(uint64_t values)
{
	values_ += values;
	if (values_ > document_bound::work_values)
		throw DocumentBoundError("document edit too costly: more than " +
					 std::to_string(document_bound::work_values) + " values visited");
}

uint64_t json_string_text(const std::string& text)
{
	uint64_t n = 2;
	for (const char c : text) {
		switch (c) {
		case '"':
		case '\\':
		case '\b':
		case '\f':
		case '\n':
		case '\r':
		case '\t':
			n += 2;
			break;
		default:
			// other control characters as \u00XX; every other byte as it is
			n += (static_cast<unsigned char>(c) < 0x20) ? 6 : 1;
		}
	}
	return n;
}

DocumentSize member_size(const std::string& key)
{
	// The key ab costs 4 bytes with quotes plus the colon, 5 in all; commas are counted by the
	// enclosing object.
	return {int64_t(json_string_text(key)) + 1, tree_node + string_memory(key)};
}

// Each call starts from size zero, so the bounds apply to this value alone; a caller adding the
// result to other sizes must check the sum.
DocumentSize measure_json(const json& value, std::size_t level, DocumentWork& work)
{
	Walk walk(work);
	walk.value(value, level);
	return walk.size;
}

void check_document_size(const DocumentSize& size)
{
	// A size equal to the bound still passes. The comparison is signed because sizes are also
	// subtracted.
	if (size.text > int64_t(document_bound::text_bytes))
		throw DocumentBoundError(too_large_text());
	if (size.memory > int64_t(document_bound::memory_bytes))
		throw DocumentBoundError(too_much_memory_text());
}
