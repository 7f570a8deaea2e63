// The single iconic objects that object tuples share. Objects never change
// after construction; operators build new ones.
#ifndef HALCON_STANDIN_ITEMS_H
#define HALCON_STANDIN_ITEMS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "halconcpp/HIconic.h"
#include "raster.h"
#include "runs.h"

namespace HalconCpp::detail {

enum class ItemClass : uint8_t { Region = 1, Image = 2, XldCont = 3, XldPoly = 4 };

const char* class_name(ItemClass c);

class IconicItem {
public:
	explicit IconicItem(ItemClass c) : cls(c) {}
	virtual ~IconicItem() = default;
	const ItemClass cls;
	// Integer key once ObjToInteger handed one out (0: none yet).
	mutable std::atomic<Hlong> key{0};
};

class RegionItem : public IconicItem {
public:
	explicit RegionItem(Runs r) : IconicItem(ItemClass::Region), runs(std::move(r)) {}
	const Runs runs;
};

// One channel's pixels: owned, or the caller's memory for extern images.
class Plane {
public:
	explicit Plane(size_t n) : owned_(new uint8_t[n]()), data_(owned_.get()) {}
	Plane(uint8_t* external, HImageClearProc clear) : data_(external), clear_(clear) {}
	~Plane()
	{
		if (clear_)
			clear_(data_);
	}
	Plane(const Plane&) = delete;
	Plane& operator=(const Plane&) = delete;
	uint8_t* data() const { return data_; }

private:
	std::unique_ptr<uint8_t[]> owned_;
	uint8_t* data_;
	HImageClearProc clear_ = nullptr;
};

class ImageItem : public IconicItem {
public:
	ImageItem(int32_t w, int32_t h, std::vector<std::shared_ptr<Plane>> p, Runs dom)
		: IconicItem(ItemClass::Image), width(w), height(h), planes(std::move(p)),
		  domain(std::move(dom)) {}
	const int32_t width, height;
	const std::vector<std::shared_ptr<Plane>> planes; // byte pixels, row by row
	const Runs domain;
};

class XldItem : public IconicItem {
public:
	XldItem(ItemClass c, std::vector<Point> p) : IconicItem(c), points(std::move(p)) {}
	const std::vector<Point> points;
};

// Largest image side and pixel count accepted.
constexpr int64_t kMaxImageSide = int64_t(1) << 16;
constexpr int64_t kMaxImagePixels = int64_t(1) << 28;

Runs full_rect(int32_t w, int32_t h);

// Typed access to the objects of a tuple; wrong class throws H_ERR_TYPE.
const RegionItem& as_region(const ItemPtr& p, const char* proc);
const ImageItem& as_image(const ItemPtr& p, const char* proc);
const XldItem& as_xld(const ItemPtr& p, const char* proc);
// The one object of a tuple; another count throws H_ERR_COUNT.
const ItemPtr& single(const HObject& o, const char* proc);

HObject make_regions(std::vector<Runs> regions);
HObject make_region(Runs runs);
// Union of all regions of a tuple.
Runs union_all(const HObject& o, const char* proc);

} // namespace HalconCpp::detail

#endif
