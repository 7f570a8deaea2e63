// Feeds arbitrary bytes to every deserializer and to the region-file
// reader; all must either succeed or throw HException.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "HalconCpp.h"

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

} // namespace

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
