// The resources behind handles: dictionaries and serialized items.
#ifndef HALCON_STANDIN_HANDLES_H
#define HALCON_STANDIN_HANDLES_H

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "halconcpp/HDict.h"

namespace HalconCpp::detail {

class HandleResource {
public:
	HandleResource();
	virtual ~HandleResource() = default;
	virtual const char* sem_type() const = 0;
	const Hlong id; // for text forms
};

class DictResource : public HandleResource {
public:
	const char* sem_type() const override { return "dict"; }

	struct Entry {
		std::string key;
		bool is_object;
		HTuple tuple;
		HObject object;
	};
	// Guards entries: copies of one dictionary may sit with several owners.
	mutable std::mutex mu;
	std::vector<Entry> entries; // insertion order
};

class ItemResource : public HandleResource {
public:
	const char* sem_type() const override { return "serialized_item"; }
	explicit ItemResource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)), data_(bytes_.data()), size_(bytes_.size()) {}
	// Takes over a malloc'ed block.
	ItemResource(void* block, size_t size) : data_(static_cast<uint8_t*>(block)), size_(size), adopted_(block) {}
	~ItemResource() override { std::free(adopted_); }
	ItemResource(const ItemResource&) = delete;
	ItemResource& operator=(const ItemResource&) = delete;
	const uint8_t* data() const { return data_; }
	size_t size() const { return size_; }

private:
	std::vector<uint8_t> bytes_;
	uint8_t* data_;
	size_t size_;
	void* adopted_ = nullptr;
};

} // namespace HalconCpp::detail

#endif
