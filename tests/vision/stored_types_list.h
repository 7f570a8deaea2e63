// The stored types of block parameters, for tests that run over all of them,
// with a sample value of each.
#ifndef TESTS_VISION_STORED_TYPES_LIST_H
#define TESTS_VISION_STORED_TYPES_LIST_H

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "HalconCpp.h"
#include "parameter_test_support.h"
#include "roi.h"
#include "vf_models.h"

using StoredTypes = ::testing::Types<unsigned char, signed char, unsigned short, short, unsigned int,
				     int, double, HalconCpp::HString, HalconCpp::HTuple, HalconCpp::HDict,
				     HalconCpp::HImage, ROI, VFModels>;

template <>
struct Sample<HalconCpp::HString> {
	static HalconCpp::HString value(int i) { return HalconCpp::HString(("s" + std::to_string(i)).c_str()); }
	static bool same(const HalconCpp::HString& a, const HalconCpp::HString& b) { return a == b; }
};

template <>
struct Sample<HalconCpp::HTuple> {
	static HalconCpp::HTuple value(int i)
	{
		// Mixes an integer, a real and a string in one tuple: 2 gives [2, 2.5, "t"].
		return HalconCpp::HTuple(i).Append(HalconCpp::HTuple(i + 0.5)).Append(HalconCpp::HTuple("t"));
	}
	static bool same(const HalconCpp::HTuple& a, const HalconCpp::HTuple& b) { return a == b; }
};

template <>
struct Sample<HalconCpp::HDict> {
	static HalconCpp::HDict value(int i)
	{
		HalconCpp::HDict d;
		d.SetDictTuple("k", HalconCpp::HTuple(i));
		return d;
	}
	// Compares what is stored under "k", so two separate dictionaries with equal content count as
	// the same.
	static bool same(const HalconCpp::HDict& a, const HalconCpp::HDict& b)
	{
		return a.GetDictTuple("k") == b.GetDictTuple("k");
	}
};

template <>
struct Sample<HalconCpp::HImage> {
	// The width is i + 1 because an image cannot be 0 wide; different i thus differ in size, which
	// is what same() looks at.
	static HalconCpp::HImage value(int i) { return HalconCpp::HImage("byte", i + 1, 2); }
	static bool same(const HalconCpp::HImage& a, const HalconCpp::HImage& b)
	{
		// The start values differ between a and b, so sizes that were never filled in do not
		// compare equal.
		HalconCpp::Hlong wa = -1, ha = -1, wb = -2, hb = -2;
		a.GetImageSize(&wa, &ha);
		b.GetImageSize(&wb, &hb);
		return wa == wb && ha == hb;
	}
};

template <>
struct Sample<ROI> {
	static ROI value(int i)
	{
		ROI roi;
		// One row of a rectangle: 1 gives row 1, columns 0 to 3.
		roi.insert_object(HalconCpp::HRegion(i, 0, i, i + 2));
		return roi;
	}
	static bool same(const ROI& a, const ROI& b)
	{
		// The regions are compared through their JSON form.
		nlohmann::json ja, jb;
		roi2json(ja, a);
		roi2json(jb, b);
		return ja == jb;
	}
};

template <>
struct Sample<VFModels> {
	static VFModels value(int i)
	{
		VFModels m;
		// Makes one to three items, so that the length varies too: 4 gives two items, from 40 and
		// 41.
		for (int k = 0; k <= i % 3; ++k)
			m.items.push_back(std::make_shared<HalconCpp::HSerializedItem>(
				HalconCpp::HTuple(i * 10 + k).SerializeTuple()));
		return m;
	}
	static bool same(const VFModels& a, const VFModels& b)
	{
		// Must come first, as the loop indexes both lists with the length of a.
		if (a.items.size() != b.items.size())
			return false;
		for (size_t i = 0; i < a.items.size(); ++i)
			if (bytes(*a.items[i]) != bytes(*b.items[i]))
				return false;
		return true;
	}
	static std::string bytes(const HalconCpp::HSerializedItem& item)
	{
		HalconCpp::Hlong n = 0;
		const char* p = static_cast<const char*>(item.GetSerializedItemPtr(&n));
		// The length is passed along because serialized data may contain NUL bytes, where a C
		// string would end.
		return std::string(p, size_t(n));
	}
};

#endif
