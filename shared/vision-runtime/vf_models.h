// The model list of a vision function (its internal models or its teaching
// models): HALCON serialized items and the file that stores them.
//
// Model file (little-endian): a 16-byte header {format byte 1, item count
// 0..255, 14 zero bytes}, then per item a 32-bit length and the item's
// bytes, nothing after the last item.
#ifndef VISION_VF_MODELS_H
#define VISION_VF_MODELS_H

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "HalconCpp.h"

class VFModels {
public:
	// Base of the list's exceptions; no standard base.
	class VFModelError {
	public:
		virtual ~VFModelError() = default;
	};

	// A model file whose content does not match its header.
	class Inconsistency : public VFModelError {
	public:
		explicit Inconsistency(std::string message) : message_(std::move(message)) {}
		const std::string& message() const { return message_; }

	private:
		std::string message_;
	};

	// An empty list without a path.
	VFModels() = default;
	// Loads the file at path; nothing there gives an empty list with that
	// path. A file that does not match its header throws Inconsistency.
	explicit VFModels(const std::string& path);
	// One item per handle of the tuple (a procedure's serialized data); the
	// path stays empty. An element that is no handle throws HException.
	explicit VFModels(const HalconCpp::HTuple& handles);

	// Copies share the items and copy the path.
	VFModels clone() const { return *this; }

	// Writes the list to new_path (which becomes the stored path) or to the
	// stored path; nothing without a path or without items. The file is
	// written beside the target and renamed over it, so a failed save keeps
	// the models stored before. A list of more than 255 items, or a failed
	// write, throws std::runtime_error.
	void save(const boost::optional<std::string>& new_path);

	std::vector<std::shared_ptr<HalconCpp::HSerializedItem>> items;
	std::string path;
};

// A shared item made from one handle of a serialized item.
std::shared_ptr<HalconCpp::HSerializedItem> make_serialized_item(const HalconCpp::HHandle& handle);

// One item record: 32-bit little-endian length, then the item's bytes. A
// length past the bytes left in the stream, or a short read, throws
// VFModels::Inconsistency.
std::shared_ptr<HalconCpp::HSerializedItem> read_serialized_item(std::istream& in);
void write_serialized_item(std::ostream& out, const HalconCpp::HSerializedItem& item);

// The HALCON text form of the tuple of the items' handles; the stream's
// badbit when HALCON yields no text.
std::ostream& operator<<(std::ostream& os, const VFModels& models);

#endif
