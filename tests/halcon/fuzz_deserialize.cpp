// Feeds arbitrary bytes to every deserializer and to the region-file
// reader; all must either succeed or throw HException. Its seeds (written
// at build time by the stand-in itself) are a tuple of every element type
// with a dictionary inside, a dictionary holding a tuple and a region, an
// object of three regions, an 8 x 4 image, each whole and as the payload
// behind the header the target adds (a region file holds an item of
// regions: the regions item is one).
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "HalconCpp.h"
#include "fuzz_seeds.h"

using namespace HalconCpp;

namespace {

void decode_all(const HSerializedItem& item)
{
	try {
		HTuple t;
		t.DeserializeTuple(item);
		(void)t.ToString();
	} catch (const HException&) {
	}
	try {
		HHandle h;
		h.DeserializeHandle(item);
		if (h.SemType() == "dict")
			(void)h.SerializeHandle();
	} catch (const HException&) {
	}
	try {
		HObject o;
		o.DeserializeObject(item);
		HRegion r = HRegion(o.SelectObj(1));
		(void)r.Connection();
		HRegion holes;
		(void)r.ConnectAndHoles(&holes);
	} catch (const HException&) {
	}
}

std::string bytes_of(const HSerializedItem& item)
{
	Hlong n = 0;
	const char* p = static_cast<const char*>(item.GetSerializedItemPtr(&n));
	return std::string(p, size_t(n));
}

HRegion regions()
{
	HRegion r(2, 3, 9, 12);
	HRegion ring(20, 20, 40, 44);
	ring = ring.Difference(HRegion(25, 25, 35, 39));
	HRegion dot;
	dot.GenRectangle1(50, 1, 50, 1);
	return r.ConcatObj(ring).ConcatObj(dot);
}

void write_seeds(const FuzzSeeds& seeds)
{
	HDict inner;
	inner.SetDictTuple("threshold", HTuple(90).Append(HTuple(200)));
	HTuple tuple = HTuple(Hlong(-7)).Append(HTuple(3.25)).Append(HTuple("text")).Append(HTuple(inner));
	HDict dict;
	dict.SetDictTuple("Scale", HTuple(0.5).Append(HTuple(2.0)));
	dict.SetDictTuple("Label", HTuple("blob"));
	dict.SetDictObject(regions(), "ModelRoi");
	HImage image;
	image.GenImageConst("byte", 8, 4);
	const struct {
		const char* name;
		HSerializedItem item;
	} items[] = {
		{"tuple", tuple.SerializeTuple()},
		{"dict", dict.SerializeHandle()},
		{"regions", regions().SerializeObject()},
		{"image", image.SerializeObject()},
	};
	// The header is 12 bytes, its byte 6 the kind (1 to 3).
	for (const auto& i : items) {
		const std::string whole = bytes_of(i.item);
		seeds.add(std::string(i.name) + "-item", whole);
		seeds.add(std::string(i.name) + "-payload", char(whole.at(6) - 1) + whole.substr(12));
	}
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	write_fuzz_seeds_if_asked(write_seeds);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	decode_all(HSerializedItem(const_cast<uint8_t*>(data), Hlong(size), "true"));
	// The same bytes as the payload behind a valid header, so that the
	// fuzzer spends its time inside the payload readers.
	if (size > 0) {
		std::vector<uint8_t> framed = {'Z', 'H', 'S', 'I', 1, 0, uint8_t(data[0] % 3 + 1), 0};
		uint32_t n = uint32_t(size - 1);
		for (int i = 0; i < 4; i++)
			framed.push_back(uint8_t(n >> (8 * i)));
		framed.insert(framed.end(), data + 1, data + size);
		decode_all(HSerializedItem(framed.data(), Hlong(framed.size()), "true"));
	}
	static const std::string path = "/tmp/halcon-fuzz-" + std::to_string(getpid()) + ".hobj";
	if (FILE* f = std::fopen(path.c_str(), "wb")) {
		std::fwrite(data, 1, size, f);
		std::fclose(f);
		try {
			HRegion r;
			r.ReadRegion(path.substr(0, path.size() - 5).c_str());
			(void)r.Union1();
		} catch (const HException&) {
		}
		std::remove(path.c_str());
	}
	return 0;
}
