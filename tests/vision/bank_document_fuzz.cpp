// Bank documents from a websocket client against the banks that apply
// them: a plain bank of number, text and lookup parameters, a model type
// and the typed model bank with relaxed and strict presences. The first
// byte chooses the target; the rest is the JSON text. Besides not crashing,
// a document a bank accepted must come back out of the bank as a document
// that the bank accepts again, unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "model_description.h"
#include "parameter.h"
#include "parameter_bank.h"
#include "typed_model_parameter_bank.h"

using json = nlohmann::json;

namespace {

void check(bool ok)
{
	if (!ok)
		abort();
}

struct Banks {
	Banks()
	{
		check(bool(doc.load_string(model_description())));
		calculator.symbols["N"] = 3;
		models = std::make_unique<TypedModelParameterBank>(
			doc.select_nodes("/VisionFunction/ModelParameters"), calculator, "ModelType", "ModelParams");
		plain.add_parameter(std::make_shared<Parameter<int, int>>("Gain", 1, 0, IORole::None), true);
		plain.add_parameter(std::make_shared<Parameter<unsigned short, double>>(
					    "Scaled", LinearTransform{0.5, 3, 1, -2}, 2, 0, IORole::None),
				    true);
		plain.add_parameter(std::make_shared<Parameter<unsigned char, std::string>>(
					    "Mode", LookupTable<unsigned char>{{1, "on"}, {2, "off"}}, 1, 0, IORole::None),
				    true);
		plain.add_parameter(std::make_shared<Parameter<char*, char*>>("Text", 0, 2, 7), true);
		block.resize(plain.impact().end());
		plain.attach(block.data());
	}

	pugi::xml_document doc;
	Calculator calculator;
	std::unique_ptr<TypedModelParameterBank> models;
	ParameterBank plain{"fuzz"};
	std::vector<char> block;
};

Banks& banks()
{
	static Banks b;
	return b;
}

void plain_document(const json& document)
{
	ParameterBank& bank = banks().plain;
	bank.from_json(document);
	const json written = bank.to_json();
	check(bank.from_json(written) == bank.params().size());
	check(bank.to_json() == written);
}

void model_document(const json& document, bool relaxed)
{
	TypedModelParameterBank& bank = *banks().models;
	bank.relax_presences(relaxed);
	bank.from_json(document);
	const json written = bank.to_json();
	check(written.size() == 1);
	bank.from_json(written[0]);
	check(bank.to_json() == written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1)
		return 0;
	json document;
	try {
		document = json::parse(data + 1, data + size);
	} catch (const json::exception&) {
		return 0;
	}
	try {
		switch (data[0] % 3) {
		case 0: plain_document(document); break;
		case 1: model_document(document, false); break;
		default: model_document(document, true); break;
		}
	} catch (const std::exception&) {
		// Refused with an error the command layer answers.
	}
	return 0;
}
