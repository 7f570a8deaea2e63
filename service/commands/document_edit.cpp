#include "document_edit.h"

#include <algorithm>
#include <cstddef>
#include <map>

#include "client_text.h"

using nlohmann::json;
using Pointer = json::json_pointer;

namespace {

DocumentSize operator+(DocumentSize a, const DocumentSize& b)
{
	return {a.text + b.text, a.memory + b.memory};
}

DocumentSize operator-(DocumentSize a, const DocumentSize& b)
{
	return {a.text - b.text, a.memory - b.memory};
}

// What a comma beside a member or element costs: none for the only one.
DocumentSize comma(std::size_t others)
{
	return {others > 0 ? 1 : 0, 0};
}

// The levels above the value a path names.
std::size_t level_of(const std::string& path)
{
	return std::size_t(std::count(path.begin(), path.end(), '/'));
}

std::string quoted(const std::string& path)
{
	return "'" + quote_client_text(path) + "'";
}

// The exact size of target with patch merged into it, walked as
// json::merge_patch would build it.
DocumentSize merged_size(const json* target, const json& patch, std::size_t level, DocumentWork& work)
{
	if (!patch.is_object())
		return measure_json(patch, level, work);
	if (level >= document_bound::depth)
		throw DocumentBoundError("document too deep: more than " + std::to_string(document_bound::depth) +
					 " levels");
	const json* base = target && target->is_object() ? target : nullptr;
	DocumentSize size{2, int64_t(sizeof(json) + sizeof(std::map<std::string, json>))};
	std::size_t members = 0;
	if (base) {
		for (auto it = base->begin(); it != base->end(); ++it) {
			work.add(1);
			if (patch.contains(it.key()))
				continue;
			size = size + member_size(it.key()) + measure_json(it.value(), level + 1, work);
			members++;
			check_document_size(size);
		}
	}
	for (auto it = patch.begin(); it != patch.end(); ++it) {
		work.add(1);
		if (it.value().is_null())
			continue;
		const json* old = nullptr;
		if (base) {
			const auto found = base->find(it.key());
			old = found == base->end() ? nullptr : &*found;
		}
		size = size + member_size(it.key()) + merged_size(old, it.value(), level + 1, work);
		members++;
		check_document_size(size);
	}
	size.text += members > 0 ? int64_t(members) - 1 : 0;
	return size;
}

// A patch on a document of a known size: each operation is costed on the
// document as it stands, refused when the result would pass a bound, and
// only then applied.
class Patcher {
public:
	Patcher(json& document, DocumentSize size, DocumentWork& work) : doc_(document), size_(size), work_(work) {}

	void apply(const json& op)
	{
		if (!op.is_object())
			throw DocumentEditError("JSON patch must be an array of objects");
		const std::string name = text_member(op, "op", "operation");
		const std::string path = text_member(op, "path", "operation '" + name + "'");
		if (name == "add")
			add(path, value_member(op, name));
		else if (name == "replace")
			replace(path, value_member(op, name));
		else if (name == "remove")
			remove(path);
		else if (name == "copy")
			copy(text_member(op, "from", "operation 'copy'"), path);
		else if (name == "move")
			move(text_member(op, "from", "operation 'move'"), path);
		else if (name == "test")
			test(op);
		else
			throw DocumentEditError("operation value " + quoted(name) + " is invalid");
	}

	DocumentSize size() const { return size_; }

private:
	static std::string text_member(const json& op, const char* key, const std::string& what)
	{
		const auto it = op.find(key);
		if (it == op.end() || !it->is_string())
			throw DocumentEditError(what + " must have string member '" + key + "'");
		return it->get<std::string>();
	}

	static const json& value_member(const json& op, const std::string& name)
	{
		const auto it = op.find("value");
		if (it == op.end())
			throw DocumentEditError("operation '" + name + "' must have member 'value'");
		return *it;
	}

	// An array position as a pointer names it: digits without a leading
	// zero.
	static std::size_t array_index(const std::string& token, const std::string& path)
	{
		const bool digits = !token.empty() && token.size() <= 18 &&
				    std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
		if (!digits || (token.size() > 1 && token[0] == '0'))
			throw DocumentEditError("array index in " + quoted(path) + " is not a number");
		return std::size_t(std::stoull(token));
	}

	// The container a path's last token is in: refused when it is a value
	// that holds nothing.
	json& parent_of(const Pointer& ptr, const std::string& path, const char* verb)
	{
		json& parent = doc_.at(ptr.parent_pointer());
		if (!parent.is_object() && !parent.is_array() && !parent.is_null())
			throw DocumentEditError(std::string("cannot ") + verb + " " + quoted(path) + ": its parent is a " +
						parent.type_name());
		return parent;
	}

	// A copy's cost as work: as many values as its measure visited.
	DocumentSize measure_copy(const json& value, std::size_t level)
	{
		const uint64_t before = work_.values();
		const DocumentSize size = measure_json(value, level, work_);
		work_.add(work_.values() - before);
		return size;
	}

	// The document's size after value (of size value_size) is added at ptr.
	DocumentSize added(const Pointer& ptr, const std::string& path, const DocumentSize& value_size)
	{
		if (ptr.empty())
			return value_size;
		const json& parent = parent_of(ptr, path, "add at");
		const std::string last = ptr.back();
		if (parent.is_array())
			return size_ + value_size + comma(parent.size());
		if (parent.is_null())
			return size_ + member_size(last) + value_size +
			       DocumentSize{2 - 4, int64_t(sizeof(std::map<std::string, json>))};
		const auto old = parent.find(last);
		if (old != parent.end())
			return size_ - measure_json(*old, level_of(path), work_) + value_size;
		return size_ + member_size(last) + value_size + comma(parent.size());
	}

	// What removing the value at ptr takes off the document.
	DocumentSize removed(const Pointer& ptr, const std::string& path)
	{
		const std::string last = ptr.back(); // the root has no parent: out_of_range
		json& parent = parent_of(ptr, path, "remove");
		if (parent.is_array()) {
			const json& old = parent.at(array_index(last, path));
			return measure_json(old, level_of(path), work_) + comma(parent.size() - 1);
		}
		const json& old = parent.at(last); // null and missing members: out_of_range
		return member_size(last) + measure_json(old, level_of(path), work_) + comma(parent.size() - 1);
	}

	void grow_to(const DocumentSize& size)
	{
		check_document_size(size);
		size_ = size;
	}

	void place(const Pointer& ptr, const std::string& path, json value)
	{
		if (ptr.empty()) {
			doc_ = std::move(value);
			return;
		}
		json& parent = parent_of(ptr, path, "add at");
		const std::string last = ptr.back();
		if (!parent.is_array()) {
			parent[last] = std::move(value);
			return;
		}
		if (last == "-") {
			parent.push_back(std::move(value));
			return;
		}
		const std::size_t index = array_index(last, path);
		if (index > parent.size())
			throw DocumentEditError("array index in " + quoted(path) + " is out of range");
		parent.insert(parent.begin() + std::ptrdiff_t(index), std::move(value));
	}

	void erase(const Pointer& ptr, const std::string& path)
	{
		json& parent = parent_of(ptr, path, "remove");
		if (parent.is_array())
			parent.erase(array_index(ptr.back(), path));
		else
			parent.erase(ptr.back());
	}

	void add(const std::string& path, const json& value)
	{
		const Pointer ptr(path);
		const DocumentSize size = added(ptr, path, measure_copy(value, level_of(path)));
		grow_to(size);
		place(ptr, path, value);
	}

	void replace(const std::string& path, const json& value)
	{
		const Pointer ptr(path);
		json& old = doc_.at(ptr);
		const DocumentSize size =
			size_ - measure_json(old, level_of(path), work_) + measure_copy(value, level_of(path));
		grow_to(size);
		old = value;
	}

	void remove(const std::string& path)
	{
		const Pointer ptr(path);
		const DocumentSize size = size_ - removed(ptr, path);
		erase(ptr, path);
		size_ = size;
	}

	void copy(const std::string& from, const std::string& path)
	{
		const Pointer ptr(path);
		const json& source = doc_.at(Pointer(from));
		const DocumentSize size = added(ptr, path, measure_copy(source, level_of(path)));
		grow_to(size);
		json value = source;
		place(ptr, path, std::move(value));
	}

	// Removes, then adds what it removed, each costed on the document as
	// it stands then. A failure part way leaves a document that is dropped.
	void move(const std::string& from, const std::string& path)
	{
		const Pointer ptr(path), from_ptr(from);
		json& source = doc_.at(from_ptr);
		const DocumentSize value_size = measure_json(source, level_of(path), work_);
		const DocumentSize rest = size_ - removed(from_ptr, from);
		json value = std::move(source);
		erase(from_ptr, from);
		size_ = rest;
		grow_to(added(ptr, path, value_size));
		place(ptr, path, std::move(value));
	}

	// Compares the value with the document's, as the library does.
	void test(const json& op)
	{
		measure_copy(value_member(op, "test"), 0);
		doc_.patch_inplace(json::array({op}));
	}

	json& doc_;
	DocumentSize size_;
	DocumentWork& work_;
};

} // namespace

DocumentSize check_document(const json& document, DocumentWork& work)
{
	return measure_json(document, 0, work);
}

json bounded_merge(json document, const json& patch, DocumentWork& work)
{
	check_document_size(merged_size(&document, patch, 0, work));
	document.merge_patch(patch);
	return document;
}

json bounded_patch(json document, DocumentSize size, const json& patch, DocumentWork& work)
{
	if (!patch.is_array())
		throw DocumentEditError("JSON patch must be an array of objects");
	Patcher patcher(document, size, work);
	for (const json& op : patch)
		patcher.apply(op);
	// The costs were taken op by op; the result is measured once more, whole.
	check_document_size(measure_json(document, 0, work));
	return document;
}
