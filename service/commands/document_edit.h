// The edits of a function's document that keep it within document_bound:
// a merge (RFC 7386) or a JSON Patch (RFC 6902) whose result would pass a
// bound is refused (DocumentBoundError) before that result is built, the
// cost of each patch operation taken before the operation runs.
#ifndef VISION_COMMANDS_DOCUMENT_EDIT_H
#define VISION_COMMANDS_DOCUMENT_EDIT_H

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "document_size.h"

// A patch operation that cannot apply for a reason the JSON library does not
// report (a malformed operation, a path below a value that holds nothing).
class DocumentEditError : public std::runtime_error {
public:
	explicit DocumentEditError(const std::string& text) : std::runtime_error(text) {}
};

// The size of a document read from its file; DocumentBoundError past a
// bound.
DocumentSize check_document(const nlohmann::json& document, DocumentWork& work);

// The document (of that size) with patch merged into it.
nlohmann::json bounded_merge(nlohmann::json document, const nlohmann::json& patch, DocumentWork& work);

// The document (of that size) with the operations of patch applied in order.
// Failures: DocumentBoundError, DocumentEditError and the JSON library's
// exceptions for missing paths, bad pointers and failed tests.
nlohmann::json bounded_patch(nlohmann::json document, DocumentSize size, const nlohmann::json& patch,
			     DocumentWork& work);

#endif
