// The bounds of a function's document (SUI.json) and the meter that
// measures a JSON value against them without building its text: what it
// would take as compact text, as memory once built, and how deep it nests.
#ifndef VISION_COMMANDS_DOCUMENT_SIZE_H
#define VISION_COMMANDS_DOCUMENT_SIZE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace document_bound {

// Every "document" reply goes to every client, and SUI.json is sent whole:
// at most 4 MiB of compact JSON text.
constexpr uint64_t text_bytes = 4194304;
// The JSON library walks values recursively (compare, dump, merge).
constexpr std::size_t depth = 512;
// Memory of the value once built, as the meter costs it: a text of empty
// arrays or one-letter members takes up to about 16 bytes per text byte.
constexpr uint64_t memory_bytes = uint64_t(64) << 20;
// Values one request may make the edits visit: measured, copied, compared.
constexpr uint64_t work_values = 16777216;

} // namespace document_bound

// A document, or the result of an edit, past a bound; what() is the reply's
// text.
class DocumentBoundError : public std::length_error {
public:
	explicit DocumentBoundError(const std::string& text) : std::length_error(text) {}
};

// The work of one request, against document_bound::work_values.
class DocumentWork {
public:
	void add(uint64_t values);
	uint64_t values() const { return values_; }

private:
	uint64_t values_ = 0;
};

// Compact text bytes and memory of a value (or a part of a document).
struct DocumentSize {
	int64_t text = 0;
	int64_t memory = 0;
};

// The exact bytes dump(-1) writes for a string, quotes included.
uint64_t json_string_text(const std::string& text);
// What a member of an object costs beside its value: key, colon, node.
DocumentSize member_size(const std::string& key);

// The size of value as it would sit level levels deep in a document;
// DocumentBoundError as soon as the walk passes a bound (so it never visits
// much more than a document's worth), the values visited added to work.
DocumentSize measure_json(const nlohmann::json& value, std::size_t level, DocumentWork& work);

// DocumentBoundError when size passes the text or memory bound.
void check_document_size(const DocumentSize& size);

#endif
