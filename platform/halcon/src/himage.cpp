/*
 * Creates byte images and measures their grey values. Each creating method checks type and size
 * first, then builds planes, wraps them with a full-size domain in one ImageItem and replaces the
 * object's item list, so a rejected call leaves the old image in place. The measuring methods cut
 * the requested region to the image and its domain, then scan the first plane row by row or
 * through a 256-bin histogram. Images made by ReduceDomain share their planes with the source and
 * differ only in their domain.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec.h"
#include "error.h"
#include "items.h"

namespace HalconCpp {

using detail::ImageItem;
using detail::ItemPtr;
using detail::Plane;
using detail::raise;
using detail::Runs;

namespace {

// Runs before any pixel memory is allocated or copied, so the callers can multiply width by height
// without checking again.
void check_image(const char* type, Hlong w, Hlong h, const char* proc)
{
	// The null test must come first, because building a std::string from a null pointer is
	// undefined.
	if (!type || std::string(type) != "byte")
		raise(proc, std::string("pixel type '") + (type ? type : "") + "' not supported (only \"byte\")",
		      H_ERR_VALUE);
	// The sides are tested before the product, so w * h is only formed from values already within
	// the side limit.
	if (w < 1 || h < 1 || w > detail::kMaxImageSide || h > detail::kMaxImageSide ||
	    w * h > detail::kMaxImagePixels)
		raise(proc, "bad image size " + std::to_string(w) + " x " + std::to_string(h), H_ERR_VALUE);
}

HObject one_image(Hlong w, Hlong h, std::vector<std::shared_ptr<Plane>> planes)
{
	// A new image starts with a domain that covers every pixel; ReduceDomain can only shrink it.
	auto item = std::make_shared<ImageItem>(int32_t(w), int32_t(h), std::move(planes),
						 detail::full_rect(int32_t(w), int32_t(h)));
	return HObject({ItemPtr(item)});
}

std::shared_ptr<Plane> copied(const void* src, size_t n, const char* proc)
{
	if (!src)
		raise(proc, "null pixel pointer", H_ERR_VALUE);
	auto p = std::make_shared<Plane>(n);
	std::memcpy(p->data(), src, n);
	return p;
}

// The pixels of a region that lie inside the image and its domain.
Runs visible(const ImageItem& im, const Runs& region)
{
	// The region is clipped to the image rectangle as well as the domain, since it may reach past
	// the border or have negative coordinates. The scanning loops index pixels straight from these
	// runs without a bounds check.
	return detail::runs_intersection(im.domain, detail::runs_intersection(region, detail::full_rect(im.width, im.height)));
}

// Counts the grey values of the first plane under the runs and stores the number of pixels in
// count. The runs must already lie inside the image, which is why callers pass the result of
// visible.
std::vector<uint64_t> histogram(const ImageItem& im, const Runs& runs, uint64_t* count)
{
	std::vector<uint64_t> hist(256, 0);
	const uint8_t* px = im.planes[0]->data();
	*count = 0;
	for (const auto& r : runs) {
		// Rows follow each other without padding, so row r starts at r * width. Both factors are
		// widened first to keep the product out of 32-bit arithmetic.
		const uint8_t* row = px + size_t(r.row) * size_t(im.width);
		for (int32_t c = r.cb; c <= r.ce; c++)
			hist[row[c]]++;
		*count += uint64_t(r.ce - r.cb + 1);
	}
	return hist;
}

} // namespace

HImage::HImage(const HObject& o) : HObject(o)
{
	// The base has already taken over the items, so a wrong class is reported by raising from the
	// constructor. An object with no items passes.
	require_class("image", "HImage");
}

HImage::HImage(const char* type, Hlong width, Hlong height)
{
	GenImageConst(type, width, height);
}

void HImage::GenImageConst(const char* type, Hlong width, Hlong height)
{
	check_image(type, width, height, "gen_image_const");
	HObject::operator=(one_image(width, height, {std::make_shared<Plane>(size_t(width * height))}));
}

void HImage::GenImage1(const char* type, Hlong width, Hlong height, const void* pixels)
{
	check_image(type, width, height, "gen_image1");
	// The copy is made before the assignment runs, so a null pointer raises while the old content
	// is still there.
	HObject::operator=(one_image(width, height, {copied(pixels, size_t(width * height), "gen_image1")}));
}

void HImage::GenImage1Extern(const char* type, Hlong width, Hlong height, const void* pixels,
			     HImageClearProc clear)
{
	check_image(type, width, height, "gen_image1_extern");
	if (!pixels)
		raise("gen_image1_extern", "null pixel pointer", H_ERR_VALUE);
	// No pixels are copied here: the plane is built around the caller's own buffer and receives
	// the clear procedure with it. The const is cast away because a plane holds writable bytes.
	auto plane = std::make_shared<Plane>(static_cast<uint8_t*>(const_cast<void*>(pixels)), clear);
	HObject::operator=(one_image(width, height, {plane}));
}

void HImage::GenImage1Extern(const char* type, Hlong width, Hlong height, Hlong pixel_pointer,
			     Hlong clear_proc)
{
	GenImage1Extern(type, width, height, reinterpret_cast<const void*>(pixel_pointer),
			reinterpret_cast<HImageClearProc>(clear_proc));
}

void HImage::GenImage3(const char* type, Hlong width, Hlong height, const void* red,
		       const void* green, const void* blue)
{
	check_image(type, width, height, "gen_image3");
	size_t n = size_t(width * height);
	HObject::operator=(one_image(width, height, {copied(red, n, "gen_image3"), copied(green, n, "gen_image3"),
						     copied(blue, n, "gen_image3")}));
}

// Returns the address of the first plane's own data, not a copy, so writing through it changes
// every image that shares the plane. Each output argument may be null.
void* HImage::GetImagePointer1(HString* type, Hlong* width, Hlong* height) const
{
	const ImageItem& im = detail::as_image(detail::single(*this, "get_image_pointer1"), "get_image_pointer1");
	if (type)
		*type = "byte";
	if (width)
		*width = im.width;
	if (height)
		*height = im.height;
	return im.planes[0]->data();
}

void HImage::GetImagePointer3(void** red, void** green, void** blue, HString* type, Hlong* width,
			      Hlong* height) const
{
	const ImageItem& im = detail::as_image(detail::single(*this, "get_image_pointer3"), "get_image_pointer3");
	// Checked before any output is written, because the code below reads planes 0 to 2 by index.
	if (im.planes.size() != 3)
		raise("get_image_pointer3", "image has " + std::to_string(im.planes.size()) + " channels, not 3",
		      H_ERR_COUNT);
	if (red)
		*red = im.planes[0]->data();
	if (green)
		*green = im.planes[1]->data();
	if (blue)
		*blue = im.planes[2]->data();
	if (type)
		*type = "byte";
	if (width)
		*width = im.width;
	if (height)
		*height = im.height;
}

void HImage::GetImageSize(Hlong* width, Hlong* height) const
{
	const ImageItem& im = detail::as_image(detail::single(*this, "get_image_size"), "get_image_size");
	if (width)
		*width = im.width;
	if (height)
		*height = im.height;
}

Hlong HImage::CountChannels() const
{
	const ImageItem& im = detail::as_image(detail::single(*this, "count_channels"), "count_channels");
	return Hlong(im.planes.size());
}

HSerializedItem HImage::SerializeImage() const
{
	// SerializeObject accepts objects of other classes too, so the class is checked here.
	require_class("image", "serialize_image");
	return SerializeObject();
}

void HImage::DeserializeImage(const HSerializedItem& item)
{
	// Decoding and the class check in the HImage constructor both finish before the assignment, so
	// bad data leaves this image unchanged.
	auto [p, n] = detail::item_bytes(item, "deserialize_image");
	*this = HImage(detail::decode_object(p, n, "deserialize_image"));
}

HRegion HImage::GetDomain() const
{
	// Gives one region per image, in the same order.
	std::vector<Runs> doms;
	for (const ItemPtr& p : items_)
		doms.push_back(detail::as_image(p, "get_domain").domain);
	return HRegion(detail::make_regions(std::move(doms)));
}

HImage HImage::ReduceDomain(const HRegion& region) const
{
	// Several regions count as one: their union is formed once and then applied to each image.
	Runs cut = detail::union_all(region, "reduce_domain");
	std::vector<ItemPtr> out;
	for (const ItemPtr& p : items_) {
		const ImageItem& im = detail::as_image(p, "reduce_domain");
		// Copying the plane list copies shared pointers, not pixels. The new domain is the old one
		// cut by the region, so repeated calls can only make it smaller.
		out.push_back(std::make_shared<ImageItem>(im.width, im.height, im.planes,
							  detail::runs_intersection(im.domain, cut)));
	}
	return HImage(HObject(std::move(out)));
}

// Gives one region per image, in order, holding the domain pixels whose grey value lies in
// min..max. An image without a match still gets an empty region, so indices stay aligned.
HRegion HImage::Threshold(double min, double max) const
{
	std::vector<Runs> regions;
	for (const ItemPtr& p : items_) {
		const ImageItem& im = detail::as_image(p, "threshold");
		// Grey values are integers: the bounds become an inclusive byte range.
		double lo_d = std::ceil(min), hi_d = std::floor(max);
		Runs out;
		// Skips ranges without a byte value: 10.2..10.8 becomes 11..10 and selects nothing. A NaN
		// bound fails these comparisons too. The clamping below is valid only once this test has
		// passed.
		if (lo_d <= 255 && hi_d >= 0 && lo_d <= hi_d) {
			const uint8_t lo = uint8_t(std::max(0.0, lo_d)), hi = uint8_t(std::min(255.0, hi_d));
			const uint8_t* px = im.planes[0]->data();
			for (const auto& d : visible(im, im.domain)) {
				const uint8_t* row = px + size_t(d.row) * size_t(im.width);
				// One unsigned compare per pixel: g in [lo, hi] <=> g - lo <= span.
				const uint8_t span = uint8_t(hi - lo);
				// Alternates between skipping pixels outside the range and collecting those
				// inside. With lo 100 and hi 150 the span is 50: grey 90 wraps to 246 and fails,
				// grey 120 gives 20 and passes.
				int32_t c = d.cb;
				while (c <= d.ce) {
					while (c <= d.ce && uint8_t(row[c] - lo) > span)
						c++;
					int32_t start = c;
					while (c <= d.ce && uint8_t(row[c] - lo) <= span)
						c++;
					// The skipping loop may have reached the end of the domain run, in which case
					// there is nothing to store.
					if (c > start)
						out.push_back({d.row, start, c - 1});
				}
			}
		}
		regions.push_back(std::move(out));
	}
	return HRegion(detail::make_regions(std::move(regions)));
}

// Gives one mean and one deviation per region, in order. A region with no visible pixels yields 0
// for both.
HTuple HImage::Intensity(const HRegion& regions, HTuple* deviation) const
{
	const ImageItem& im = detail::as_image(detail::single(*this, "intensity"), "intensity");
	HTuple mean, dev;
	for (const ItemPtr& p : regions.Items()) {
		uint64_t n;
		std::vector<uint64_t> hist = histogram(im, visible(im, detail::as_region(p, "intensity").runs), &n);
		double sum = 0, sq = 0;
		for (int g = 0; g < 256; g++) {
			sum += double(hist[g]) * g;
			sq += double(hist[g]) * g * g;
		}
		double m = n ? sum / double(n) : 0.0;
		// Variance is the mean square minus the squared mean. Pixels 10 and 20 give 250 - 225 =
		// 25, a deviation of 5. Rounding can push a flat area slightly below zero, which the
		// square root must not see.
		double var = n ? std::max(0.0, sq / double(n) - m * m) : 0.0;
		mean.PushD(m);
		dev.PushD(std::sqrt(var));
	}
	if (deviation)
		*deviation = dev;
	return mean;
}

double HImage::Intensity(const HRegion& regions, double* deviation) const
{
	// Ensures exactly one region, so element 0 exists in both result tuples.
	detail::single(regions, "intensity");
	HTuple dev;
	HTuple mean = Intensity(regions, &dev);
	if (deviation)
		*deviation = dev[0].D();
	return mean[0].D();
}

void HImage::MinMaxGray(const HRegion& regions, double percent, HTuple* min, HTuple* max,
			HTuple* range) const
{
	const ImageItem& im = detail::as_image(detail::single(*this, "min_max_gray"), "min_max_gray");
	// Written as a negated range test so that NaN is rejected as well.
	if (!(percent >= 0 && percent <= 50))
		raise("min_max_gray", "percent must lie in 0..50", H_ERR_VALUE);
	HTuple mins, maxs, ranges;
	for (const ItemPtr& p : regions.Items()) {
		uint64_t n;
		std::vector<uint64_t> hist = histogram(im, visible(im, detail::as_region(p, "min_max_gray").runs), &n);
		int lo = 0, hi = 0;
		if (n) {
			// Leave out floor(n * percent / 100) pixels at each end.
			uint64_t skip = uint64_t(std::floor(double(n) * percent / 100.0));
			uint64_t acc = 0;
			// Stops at the first grey value whose running count exceeds skip. With 200 pixels and
			// 5 percent, skip is 10 and lo is the grey value of the 11th darkest pixel.
			for (lo = 0; lo < 255 && acc + hist[lo] <= skip; lo++)
				acc += hist[lo];
			acc = 0;
			for (hi = 255; hi > 0 && acc + hist[hi] <= skip; hi--)
				acc += hist[hi];
			// Near 50 percent the two ends can cross. Pixels 10 and 20 with skip 1 give lo 20 and
			// hi 10, so hi is raised to 20 and the range stays non-negative.
			hi = std::max(hi, lo);
		}
		mins.PushD(double(lo));
		maxs.PushD(double(hi));
		ranges.PushD(double(hi - lo));
	}
	if (min)
		*min = mins;
	if (max)
		*max = maxs;
	if (range)
		*range = ranges;
}

void HImage::MinMaxGray(const HRegion& regions, double percent, double* min, double* max,
			double* range) const
{
	detail::single(regions, "min_max_gray");
	HTuple a, b, c;
	MinMaxGray(regions, percent, &a, &b, &c);
	if (min)
		*min = a[0].D();
	if (max)
		*max = b[0].D();
	if (range)
		*range = c[0].D();
}

// Reads the first channel at each row and column pair, in the order given. The image size limits
// the coordinates, the domain does not.
HTuple HImage::GetGrayval(const HTuple& rows, const HTuple& columns) const
{
	const ImageItem& im = detail::as_image(detail::single(*this, "get_grayval"), "get_grayval");
	if (rows.Length() != columns.Length())
		raise("get_grayval", "rows and columns differ in number", H_ERR_COUNT);
	HTuple out;
	for (Hlong i = 0; i < rows.Length(); i++) {
		Hlong r = rows[i].L(), c = columns[i].L();
		if (r < 0 || c < 0 || r >= im.height || c >= im.width)
			raise("get_grayval", "pixel (" + std::to_string(r) + ", " + std::to_string(c) +
						     ") outside the image", H_ERR_VALUE);
		out.PushL(Hlong(im.planes[0]->data()[size_t(r) * size_t(im.width) + size_t(c)]));
	}
	return out;
}

} // namespace HalconCpp
