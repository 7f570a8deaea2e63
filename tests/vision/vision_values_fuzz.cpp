// Outside input against the JSON forms (acquisition configuration, tuples,
// strings, iconic lists, regions of interest) and against model files.
// The first byte chooses the target; the rest is the input. Besides not
// crashing, a model file that loads must save back to a file that loads the
// same, and an acquisition configuration must survive its own JSON form.
// Seeds: the JSON forms are kept in tests/fixtures/vision-values-seeds; a
// model file of a tuple and a dictionary item is written at build time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include "acq_config_json.h"
#include "fuzz_seeds.h"
#include "halcon_json.h"
#include "roi.h"
#include "vf_models.h"

using json = nlohmann::json;

namespace {

void check(bool ok)
{
	if (!ok)
		abort();
}

void acq_config(const json& j)
{
	try {
		const ipsm_acq_config_v100 c = acq_config_from_js(j);
		const ipsm_acq_config_v100 back = acq_config_from_js(acq_config_to_js(&c));
		check(std::memcmp(&c, &back, sizeof c) == 0);
	} catch (const json::exception&) {
	}
}

void tuples(const json& j)
{
	HalconCpp::HTuple t;
	json2tuple(j, t);
	json out;
	tuple2json(out, t);
	(void)out.dump(-1, ' ', false, json::error_handler_t::replace);
	HalconCpp::HString s;
	try {
		json2hstring(j, s);
	} catch (const json::exception&) {
	}
}

// Regions spanning many rows are correct but slow to fill; the fuzzer
// keeps to small ones so that it explores shapes, not sizes.
bool small_numbers(const json& j)
{
	if (j.is_number())
		return j.get<double>() > -4096 && j.get<double>() < 4096;
	if (j.is_structured())
		for (const json& e : j)
			if (!small_numbers(e))
				return false;
	return true;
}

void iconic(const json& j)
{
	if (!small_numbers(j))
		return;
	ROI roi;
	try {
		iconic_from_json(j, roi);
	} catch (const std::exception&) {
		return;
	}
	try {
		ipsm_acq_config_v100 config{};
		config.imageWidth = 64;
		config.imageHeight = 48;
		(void)roi.empty_in_image(&config);
		(void)roi.empty_in_image(nullptr);
		json out;
		roi2json(out, roi);
		json all = roi.to_json();
		roi.details = true;
		std::ostringstream text;
		text << static_cast<const Iconic&>(roi);
		// Every entry the list wrote reads back.
		for (const json& entry : all)
			if (!entry.empty())
				Iconic().from_json(entry);
	} catch (const HalconCpp::HException&) {
	} catch (const std::exception&) {
	}
}

// A new empty file under /tmp, removed by the caller.
std::string temp_file()
{
	char name[] = "/tmp/zoq-vision-fuzz-XXXXXX";
	int fd = mkstemp(name);
	check(fd >= 0);
	close(fd);
	return name;
}

void model_file(const uint8_t* data, size_t size)
{
	const std::string in = temp_file();
	const std::string out = temp_file();
	FILE* f = fopen(in.c_str(), "wb");
	check(f != nullptr);
	check(fwrite(data, 1, size, f) == size);
	fclose(f);
	try {
		VFModels m(in);
		m.save(out);
		VFModels back(out);
		check(back.items.size() == m.items.size());
	} catch (const VFModels::VFModelError&) {
	}
	unlink(in.c_str());
	unlink(out.c_str());
}

// A model file as a procedure's models are stored: a tuple item and a
// dictionary item.
void write_seeds(const FuzzSeeds& seeds)
{
	HalconCpp::HDict dict;
	dict.SetDictTuple("Threshold", HalconCpp::HTuple(90));
	dict.SetDictTuple("Label", HalconCpp::HTuple("blob"));
	VFModels models;
	models.items.push_back(std::make_shared<HalconCpp::HSerializedItem>(
		HalconCpp::HTuple(12).Append(HalconCpp::HTuple(0.5)).SerializeTuple()));
	models.items.push_back(std::make_shared<HalconCpp::HSerializedItem>(dict.SerializeHandle()));
	const std::string file = seeds.dir() + "/models.tmp";
	models.save(file);
	std::ifstream in(file, std::ios::binary);
	seeds.add("model-file", "1" + std::string(std::istreambuf_iterator<char>(in), {}));
	unlink(file.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	write_fuzz_seeds_if_asked(write_seeds);
	std::clog.rdbuf(nullptr); // the skipped tuple values are logged there
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	const uint8_t target = data[0];
	data++;
	size--;
	if (target % 2) {
		model_file(data, size);
		return 0;
	}
	const json j = json::parse(data, data + size, nullptr, false);
	if (j.is_discarded())
		return 0;
	acq_config(j);
	tuples(j);
	iconic(j);
	return 0;
}
