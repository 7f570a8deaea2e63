/*
 * Checks HImage on small byte images whose pixels are known, so that each expected area, mean and
 * extreme can be worked out by hand. Most measurements use the 8 x 6 picture from sample_pixels,
 * wrapped or copied into an image and then thresholded or measured over a region. The ownership
 * test counts calls of a clear procedure through the global g_cleared, which it resets first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "HalconCpp.h"
#include "test_util.h"

using namespace HalconCpp;

namespace {

int g_cleared = 0;
void count_clear(void*)
{
	g_cleared++;
}

// 8 x 6 grey image: background 10, a 2 x 3 blob of 200 at rows 1..2,
// columns 1..3, and a single pixel of 150 at row 4, column 6.
std::vector<uint8_t> sample_pixels()
{
	std::vector<uint8_t> px(8 * 6, 10);
	for (int r = 1; r <= 2; r++)
		for (int c = 1; c <= 3; c++)
			px[r * 8 + c] = 200;
	px[4 * 8 + 6] = 150;
	return px;
}

} // namespace

TEST(HImage, GenImage1CopiesAndExternWrapsCallerMemory)
{
	std::vector<uint8_t> px = sample_pixels();
	HImage copy, wrapped;
	copy.GenImage1("byte", 8, 6, px.data());
	wrapped.GenImage1Extern("byte", 8, 6, px.data(), nullptr);
	// Changed after both images exist: the copy must still read 10, the wrapped image must see 99.
	px[0] = 99;
	HString type;
	Hlong w, h;
	EXPECT_EQ(static_cast<uint8_t*>(copy.GetImagePointer1(&type, &w, &h))[0], 10);
	EXPECT_EQ(wrapped.GetImagePointer1(&type, &w, &h), px.data());
	EXPECT_STREQ(type.TextA(), "byte");
	EXPECT_EQ(w, 8);
	EXPECT_EQ(h, 6);
	EXPECT_EQ(wrapped.GetGrayval(HTuple(0), HTuple(0)), HTuple(99));
	// Rows run from 0 to 5, so row 6 is the first one outside.
	EXPECT_THROW(wrapped.GetGrayval(HTuple(6), HTuple(0)), HException);

	// A clear procedure runs once, when the last holder lets go.
	g_cleared = 0;
	{
		HImage a;
		a.GenImage1Extern("byte", 8, 6, px.data(), count_clear);
		HImage b = a;
		HObject c = a.ReduceDomain(HRegion(0, 0, 1, 1));
		// With a and b emptied, c still holds the pixels through its reduced domain, so the count
		// must stay 0 until the block ends.
		a = HImage();
		b = HImage();
		EXPECT_EQ(g_cleared, 0);
	}
	EXPECT_EQ(g_cleared, 1);
}

TEST(HImage, RefusesUnsupportedTypesAndSizes)
{
	uint8_t px[4] = {};
	HImage img;
	EXPECT_THROW(img.GenImage1("uint2", 2, 2, px), HException);
	EXPECT_THROW(img.GenImage1("byte", 0, 2, px), HException);
	EXPECT_THROW(img.GenImage1Extern("byte", 2, 2, nullptr), HException);
	Hlong w, h;
	EXPECT_THROW(img.GetImageSize(&w, &h), HException); // empty image
}

TEST(HImage, ThreeChannelPointers)
{
	uint8_t r[6] = {1, 2, 3, 4, 5, 6}, g[6] = {}, b[6] = {9, 9, 9, 9, 9, 9};
	HImage rgb;
	rgb.GenImage3("byte", 3, 2, r, g, b);
	void *pr, *pg, *pb;
	HString type;
	Hlong w, h;
	rgb.GetImagePointer3(&pr, &pg, &pb, &type, &w, &h);
	EXPECT_EQ(static_cast<uint8_t*>(pr)[5], 6);
	EXPECT_EQ(static_cast<uint8_t*>(pb)[0], 9);
	EXPECT_EQ(rgb.CountChannels(), 3);
	EXPECT_EQ(w * h, 6);
	HImage grey("byte", 3, 2);
	EXPECT_THROW(grey.GetImagePointer3(&pr, &pg, &pb, &type, &w, &h), HException);
}

TEST(HImage, ThresholdConnectionAndArea)
{
	std::vector<uint8_t> px = sample_pixels();
	HImage img;
	img.GenImage1Extern("byte", 8, 6, px.data());
	HRegion bright = img.Threshold(128, 255);
	// Six blob pixels and the single one of 150 make 7.
	EXPECT_EQ(bright.Area(), HTuple(7));
	HRegion blobs = bright.Connection();
	ASSERT_EQ(blobs.CountObj(), 2);
	EXPECT_EQ(runs_of(blobs.SelectObj(1)), rect_runs(1, 1, 2, 3));
	EXPECT_EQ(blobs.Area(), HTuple(6).Append(1));
	// The lower bound of 2 drops the one-pixel blob and keeps the one of 6.
	EXPECT_EQ(blobs.SelectShape("area", "and", 2, 1e9).CountObj(), 1);
	// The domain limits what threshold looks at.
	HImage part = img.ReduceDomain(HRegion(0, 0, 5, 4));
	// Columns 0 to 4 leave out the pixel at column 6, so 6 of the 7 remain.
	EXPECT_EQ(part.Threshold(128, 255).Area(), HTuple(6));
	EXPECT_EQ(img.Threshold(250.5, 255).Area(), HTuple(0));
}

TEST(HImage, IntensityAndMinMaxGrayOverRegions)
{
	std::vector<uint8_t> px = sample_pixels();
	HImage img;
	img.GenImage1("byte", 8, 6, px.data());
	double dev;
	// Row 1, columns 0..3: one background pixel and three blob pixels.
	double mean = img.Intensity(HRegion(1, 0, 1, 3), &dev);
	// The mean is 610 / 4 = 152.5. Three quarters of the pixels lie 190 above the rest, so the
	// deviation is 190 * sqrt(3/4 * 1/4), which is sqrt(3) / 4 * 190.
	EXPECT_DOUBLE_EQ(mean, (10 + 3 * 200) / 4.0);
	EXPECT_NEAR(dev, std::sqrt(3.0) / 4.0 * 190.0, 1e-9);
	double lo, hi, range;
	img.MinMaxGray(HRegion(0, 0, 5, 7), 0, &lo, &hi, &range);
	EXPECT_EQ(lo, 10);
	EXPECT_EQ(hi, 200);
	EXPECT_EQ(range, 190);
	// Leaving out 2 % of 48 pixels (none) vs 20 % (9 at each end).
	img.MinMaxGray(HRegion(0, 0, 5, 7), 20, &lo, &hi, &range);
	// Just 7 pixels are brighter than 10, so dropping 9 at the top removes them all and both
	// limits become 10.
	EXPECT_EQ(lo, 10);
	EXPECT_EQ(hi, 10);
	// Parts outside the image are ignored; an empty overlap gives zeros.
	EXPECT_DOUBLE_EQ(img.Intensity(HRegion(-5, -5, 0, 0), &dev), 10.0);
	EXPECT_EQ(img.Intensity(HRegion(50, 50, 60, 60), &dev), 0.0);
}
