// Outside JSON (websocket commands, parameter documents) against from_json
// of every parameter family: number, lookup, string, HALCON-valued, region
// and model-list block parameters, host parameters and model parameters.
// The input is one JSON value, given to each parameter as it is, as the
// member of its name, and as the one object of a one-entry iconic list under
// its name. Besides not crashing, a value a parameter accepted
// must be written and read back to the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "host_parameter.h"
#include "model_parameter.h"
#include "parameter.h"
#include "parameter_bank.h"

using json = nlohmann::json;
using namespace HalconCpp;

namespace {

struct Family : ParameterBank {
	Family() : ParameterBank("fuzz"), block(8192, 0)
	{
		add<Parameter<unsigned char, unsigned char>>("p", 1, 0, IORole::None);
		add<Parameter<signed char, double>>("p", 3, 0, IORole::None);
		add<Parameter<unsigned short, int>>("p", LinearTransform{0.5, 3, 1, -2}, 2, 0, IORole::None);
		add<Parameter<short, short>>("p", 1, 0, IORole::None);
		add<Parameter<unsigned int, unsigned int>>("p", 2, 0, IORole::None);
		add<Parameter<int, std::string>>("p", LookupTable<int>{{1, "a"}, {2, "b"}}, 1, 0, IORole::None);
		add<Parameter<double, double>>("p", 1, 0, IORole::None);
		add<Parameter<double, double>>("p", 2, 0, IORole::None);
		add<Parameter<char*, char*>>("p", 0, 1, 7);
		add<Parameter<char*, char*>>("p", 0, 3, 0);
		add<Parameter<HString, HString>>("p", 1, 0, IORole::None);
		add<Parameter<HTuple, HTuple>>("p", 1, 0, IORole::None);
		add<Parameter<HTuple, HTuple>>("p", 2, 0, IORole::None);
		add<Parameter<HDict, HDict>>("p", 1, 0, IORole::None);
		add<Parameter<HImage, HImage>>("p", 1, 0, IORole::None);
		add<Parameter<ROI, ROI>>("p", 1, 0, IORole::None);
		add<Parameter<VFModels, VFModels>>("p", 1, 0, IORole::None);
		add<HostParameter<camera_long>>("p", 0);
		add<HostParameter<HString>>("p", HString());
		add<HostParameter<HTuple>>("p", HTuple());
		add<HostParameter<HDict>>("p", HDict());
		add<HostParameter<HImage>>("p", HImage());
		add<HostParameter<ROI>>("p", ROI());
		add<HostParameter<VFModels>>("p", VFModels());
		add<ModelParameter<camera_long>>("p", 0, 4);
		add<ModelParameter<double>>("p", 2, 3);
		add<ModelParameter<HString>>("p", 1, 1);
		size_t cursor = 0;
		Placement placement{block.data(), &cursor, this};
		for (auto& p : params)
			p->attach(placement);
	}
	~Family() override
	{
		size_t cursor = 0;
		Placement placement{nullptr, &cursor, this};
		for (auto& p : params)
			p->attach(placement);
	}

	template <class P, class... Args>
	void add(Args&&... args)
	{
		params.push_back(std::make_shared<P>(std::forward<Args>(args)...));
	}

	std::vector<char> block;
	std::vector<std::shared_ptr<Parametric>> params;
};

json written(const Parametric& p)
{
	json out;
	p.to_json(out);
	// What a websocket reply does with it.
	out.dump(-1, ' ', false, json::error_handler_t::replace);
	return out;
}

// Reads in; answers whether the parameter accepted it.
bool read(Parametric& p, const json& in)
{
	try {
		p.from_json(in);
		return true;
	} catch (const std::exception&) {
	} catch (const HException&) {
	}
	return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static Family family;
	// Values a tuple cannot hold are logged on std::clog: not here.
	static bool quiet = (std::clog.rdbuf(nullptr), true);
	(void)quiet;
	const json value = json::parse(data, data + size, nullptr, false);
	if (value.is_discarded())
		return 0;
	const json member = {{"p", value}};
	const json iconic = {{"p", json::array({json::array({value})})}};
	for (auto& p : family.params) {
		for (const json* in : {&value, &member, &iconic}) {
			if (!read(*p, *in))
				continue;
			const json first = written(*p);
			if (!read(*p, first[0]) || written(*p) != first)
				abort();
		}
	}
	return 0;
}
