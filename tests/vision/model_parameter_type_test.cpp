// Model parameter descriptions and ModelParameterType: the parameters of a
// model type, its copies, dictionaries and model documents.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "bad_json.h"
#include "bank_test_support.h"
#include "host_parameter.h"
#include "model_parameter.h"
#include "model_parameter_type.h"
#include "roi.h"
#include "throws_text.h"

using json = nlohmann::json;
using namespace HalconCpp;

namespace {

// Gives the tests the parameter descriptions and a calculator that knows N. Tests build their
// types through type(), which takes the region and marker requirements as arguments instead of
// reading them from the ModelType elements.
class ModelTypes : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(doc.load_string(model_description()));
		// Count expressions are evaluated with this value, so MaxCount="N" of Scale means 3.
		calculator.symbols["N"] = 3;
	}

	// Finds a description by name; pugixml returns a null node when no element matches.
	pugi::xml_node parameter(const char* name)
	{
		return doc.select_node((std::string("//ModelParameter[@Name='") + name + "']").c_str()).node();
	}

	ModelParameterType type(const std::string& name, std::vector<const char*> refs,
				PresenceRequirement roi, PresenceRequirement marker)
	{
		std::vector<pugi::xml_node> nodes;
		for (const char* r : refs)
			nodes.push_back(parameter(r));
		return ModelParameterType(name, nodes, calculator, roi, marker);
	}

	// Keeps the bank's order, so comparisons check the sequence as well as the presence of
	// parameters.
	std::vector<std::string> names(const ParameterBank& bank)
	{
		std::vector<std::string> out;
		for (const auto& p : bank.params())
			out.push_back(p->name());
		return out;
	}

	pugi::xml_document doc;
	Calculator calculator;
};

TEST_F(ModelTypes, DescriptionGivesModelParameterOfItsTypeAndCounts)
{
	// The type word picks the value type: integer gives camera_long, double gives double, string
	// gives HString. Missing counts default to 1, and expressions are evaluated with N=3, so "N*2"
	// gives 6.
	struct Case {
		const char* xml;
		const std::type_info& type;
		unsigned min, max;
	} cases[] = {
		{R"(<ModelParameter Name="T" Type="integer"/>)", typeid(ModelParameter<camera_long>), 1, 1},
		{R"(<ModelParameter Name="S" Type="double" MinCount="2" MaxCount="N"/>)", typeid(ModelParameter<double>), 2, 3},
		{R"(<ModelParameter Name="L" Type="string" MinCount="0" MaxCount="N*2"/>)", typeid(ModelParameter<HString>), 0, 6},
	};
	for (const Case& c : cases) {
		pugi::xml_document d;
		ASSERT_TRUE(d.load_string(c.xml));
		std::shared_ptr<Parametric> p = model_parameter_description(d.first_child(), calculator);
		EXPECT_EQ(typeid(*p), c.type) << c.xml;
		// The counts belong to the typed class, so each possible type is tried and the matching
		// cast fills them in. Since the expected maximum is never 0, a description that matches
		// none of the casts is noticed.
		unsigned min = 0, max = 0;
		if (auto m = std::dynamic_pointer_cast<ModelParameter<camera_long>>(p))
			min = m->min_count(), max = m->max_count();
		if (auto m = std::dynamic_pointer_cast<ModelParameter<double>>(p))
			min = m->min_count(), max = m->max_count();
		if (auto m = std::dynamic_pointer_cast<ModelParameter<HString>>(p))
			min = m->min_count(), max = m->max_count();
		EXPECT_EQ(min, c.min) << c.xml;
		EXPECT_EQ(max, c.max) << c.xml;
		EXPECT_EQ(p->offset(), 0u);
		EXPECT_EQ(p->role(), IORole::None);
	}
}

TEST_F(ModelTypes, DescriptionOfUnknownTypeOrBadCountIsRefused)
{
	pugi::xml_document d;
	ASSERT_TRUE(d.load_string(R"(<ModelParameter Name="T" Type="float"/>)"));
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { model_parameter_description(d.first_child(), calculator); },
						    "Unexpected type 'float' of ModelParameter T!"));
	// "Unknown" is not among the calculator's symbols, and the calculator's own exception reaches
	// the caller unchanged.
	ASSERT_TRUE(d.load_string(R"(<ModelParameter Name="T" Type="double" MaxCount="Unknown"/>)"));
	EXPECT_THROW(model_parameter_description(d.first_child(), calculator), Calculator::CalculationError);
}

TEST_F(ModelTypes, RegionAndMarkerFollowTheReferencedParameters)
{
	// Optional and required both create the parameter; prohibited leaves it out. The region and
	// marker follow the referenced parameters, region first.
	struct Case {
		PresenceRequirement roi, marker;
		std::vector<std::string> names;
	} cases[] = {
		{PresenceRequirement::required, PresenceRequirement::prohibited, {"Threshold", "Scale", "ModelRoi"}},
		{PresenceRequirement::optional, PresenceRequirement::optional, {"Threshold", "Scale", "ModelRoi", "Marker"}},
		{PresenceRequirement::prohibited, PresenceRequirement::required, {"Threshold", "Scale", "Marker"}},
	};
	for (const Case& c : cases) {
		ModelParameterType t = type("Shape", {"Threshold", "Scale"}, c.roi, c.marker);
		EXPECT_EQ(names(t), c.names);
		EXPECT_EQ(t.name(), "model params for Shape");
		EXPECT_EQ(t.number(), 0);
		// In these three cases the last parameter is ModelRoi or Marker, and both are held as ROI
		// host parameters.
		EXPECT_NE(std::dynamic_pointer_cast<HostParameter<ROI>>(t.params().back()), nullptr);
	}
}

TEST_F(ModelTypes, TypeWithoutParametersPrintsPrefixAndEmptyBank)
{
	ModelParameterType t = type("Empty", {}, PresenceRequirement::prohibited, PresenceRequirement::prohibited);
	EXPECT_TRUE(t.params().empty());
	std::ostringstream text, bank;
	t.print(text);
	// The bank prints its base address, which differs from run to run, so the expected text is
	// built from the object itself.
	bank << "ParameterBank(model params for Empty): 0 entries, mapped at base address "
	     << static_cast<const void*>(t.base()) << " impact: from 0 across 0 bytes\n";
	EXPECT_EQ(text.str(), "typed \"Empty\", numbered 0 " + bank.str());
}

TEST_F(ModelTypes, CopyIsIndependentOfItsTemplate)
{
	ModelParameterType t = type("Shape", {"Threshold"}, PresenceRequirement::optional, PresenceRequirement::prohibited);
	t.from_json(json::parse(R"({"model_type": "Shape", "model_number": 0, "model_params": [{"Threshold": 5}]})"));
	// The copy is taken after the template holds 5. Loading 9 and number 4 into the copy must
	// leave the template at 5 and 0, which requires separate parameter objects and a separate
	// memory block, as the last two checks confirm.
	ModelParameterType copy(t);
	copy.from_json(json::parse(R"({"model_type": "Shape", "model_number": 4, "model_params": [{"Threshold": 9}]})"));
	EXPECT_EQ(t.to_json()["model_params"][0], json::parse(R"({"Threshold": 5})"));
	EXPECT_EQ(t.number(), 0);
	EXPECT_EQ(copy.to_json()["model_params"][0], json::parse(R"({"Threshold": 9})"));
	EXPECT_NE(copy.lookup("Threshold"), t.lookup("Threshold"));
	EXPECT_NE(copy.base(), t.base());
}

TEST_F(ModelTypes, DictionaryCarriesNumberTypeAndEveryParameter)
{
	ModelParameterType t = type("Shape", {"Threshold", "Scale"}, PresenceRequirement::prohibited,
				    PresenceRequirement::prohibited);
	t.from_json(json::parse(R"({"model_type": "Shape", "model_number": 5,
				    "model_params": [{"Threshold": 7}, {"Scale": [0.5, 2.0]}]})"));
	// Number and Type sit beside the parameters as plain keys. A single value becomes a tuple of
	// one, and the two Scale values become one tuple in their order.
	HDict dict = t.to_dict();
	EXPECT_EQ(dict.GetDictTuple("Number"), HTuple(Hlong(5)));
	EXPECT_EQ(dict.GetDictTuple("Type"), HTuple("Shape"));
	EXPECT_EQ(dict.GetDictTuple("Threshold"), HTuple(Hlong(7)));
	EXPECT_EQ(dict.GetDictTuple("Scale"), HTuple(0.5).Append(HTuple(2.0)));

	// The copy still holds 7, so the 11 found afterwards can only have come from the changed
	// dictionary.
	ModelParameterType copy(t);
	dict.SetDictTuple("Threshold", HTuple(Hlong(11)));
	EXPECT_FALSE(copy.from_dict(dict));
	EXPECT_EQ(copy.to_json()["model_params"][0], json::parse(R"({"Threshold": 11})"));
}

TEST_F(ModelTypes, DictionaryOfAnotherModelOrWithUnknownKeyIsRefused)
{
	ModelParameterType t = type("Shape", {"Threshold"}, PresenceRequirement::prohibited,
				    PresenceRequirement::prohibited);
	// Type is right but Number is absent, which is enough for a refusal.
	HDict no_number;
	no_number.SetDictTuple("Type", HTuple("Shape"));
	EXPECT_TRUE(throws_text<std::runtime_error>(
		[&] { t.from_dict(no_number); },
		"while trying to set ModelParameterType from dict, 'Number' or 'Type' not present!"));

	// The type is compared before any value is read: Threshold would be 3 if the refused
	// dictionary had been applied, but it is still the empty array of an unset parameter.
	HDict other = t.to_dict();
	other.SetDictTuple("Type", HTuple("Blob"));
	other.SetDictTuple("Threshold", HTuple(Hlong(3)));
	EXPECT_THROW(t.from_dict(other), std::runtime_error);
	EXPECT_TRUE(t.to_json()["model_params"][0]["Threshold"].empty()) << "nothing taken";

	HDict unknown = t.to_dict();
	unknown.SetDictTuple("Threshold", HTuple(Hlong(3)));
	unknown.SetDictTuple("Zoom", HTuple(Hlong(1)));
	// The unknown key surfaces as the std::out_of_range of a map lookup. By then Threshold has
	// been set, so a failed from_dict() can leave the object partly updated, unlike the refused
	// documents in the next test.
	EXPECT_TRUE(throws_text<std::out_of_range>([&] { t.from_dict(unknown); }, "map::at"));
	EXPECT_EQ(t.to_json()["model_params"][0], json::parse(R"({"Threshold": 3})")) << "keys before it taken";
}

TEST_F(ModelTypes, ModelDocumentChecksRunInOrderAndChangeNothing)
{
	ModelParameterType t = type("Shape", {"Threshold"}, PresenceRequirement::required,
				    PresenceRequirement::prohibited);
	// The region of a fresh type serves as a well-formed value for the Marker case. Index 1 is
	// ModelRoi, because Threshold comes first.
	const json roi = t.to_json()["model_params"][1]["ModelRoi"];
	// The documents follow the order of the checks: each one gets past the checks of those before
	// it and fails at the next. The last one therefore includes ModelRoi, or the missing required
	// region would be reported instead of the prohibited marker.
	struct Case {
		json document;
		const char* error;
	} cases[] = {
		{json::array(), "model parameter JSON is not an object."},
		{json::parse(R"({"model_number": 1, "model_params": []})"),
		 "model parameter JSON doesn't have \"model_type\" key!"},
		{json::parse(R"({"model_type": 1, "model_number": 1, "model_params": []})"),
		 "model parameter JSON key \"model_type\" is not a string!"},
		{json::parse(R"({"model_type": "Shape", "model_params": []})"),
		 "model parameter JSON doesn't have \"model_number\" key!"},
		{json::parse(R"({"model_type": "Shape", "model_number": "1", "model_params": []})"),
		 "model parameter JSON key \"model_number\" is not a number!"},
		{json::parse(R"({"model_type": "Shape", "model_number": 1})"),
		 "model parameter JSON doesn't have \"model_params\" key!"},
		{json::parse(R"({"model_type": "Shape", "model_number": 1, "model_params": {}})"),
		 "model parameter JSON key \"model_params\" is not an array!"},
		{json::parse(R"({"model_type": "Blob", "model_number": 1, "model_params": []})"),
		 "JSON \"model_type\", Blob != expected type \"Shape\""},
		{json::parse(R"({"model_type": "Shape", "model_number": 1, "model_params": [{"Threshold": 2}]})"),
		 "JSON did not contain 'ModelRoi' but this is required!"},
		{json{{"model_type", "Shape"}, {"model_number", 1},
		      {"model_params", {{{"ModelRoi", roi}}, {{"Marker", roi}}}}},
		 "JSON contained 'Marker' but this is prohibited!"},
	};
	for (const Case& c : cases) {
		EXPECT_TRUE(throws_text<BadJSON>([&] { t.from_json(c.document); }, c.error)) << c.document.dump();
		// The same object goes through all cases. The documents carry number 1 where the number is
		// valid, so a remaining 0 shows that it is not stored before the checks are finished.
		EXPECT_EQ(t.number(), 0);
		EXPECT_FALSE(t.changed());
	}
}

TEST_F(ModelTypes, OptionalRegionIsAcceptedWithAndWithout)
{
	ModelParameterType t = type("Blob", {"Threshold"}, PresenceRequirement::optional,
				    PresenceRequirement::optional);
	json with = t.to_json();
	// An unset Threshold is an empty array in the document; a bare number is accepted in its
	// place.
	with["model_params"][0]["Threshold"] = 4;
	// from_json() returns how many parameters it applied: Threshold, ModelRoi and Marker here,
	// Threshold alone in the next document.
	EXPECT_EQ(t.from_json(with), 3u);
	EXPECT_EQ(t.from_json(json::parse(R"({"model_type": "Blob", "model_number": 0,
					       "model_params": [{"Threshold": 6}]})")),
		  1u);
	// A prohibited region is refused by its key alone, even when its value is empty.
	EXPECT_THROW(type("Shape", {}, PresenceRequirement::prohibited, PresenceRequirement::prohibited)
			     .from_json(json::parse(R"({"model_type": "Shape", "model_number": 0,
							"model_params": [{"ModelRoi": []}]})")),
		     BadJSON);
}

TEST_F(ModelTypes, NewModelNumberMarksChangedEvenWithSameValues)
{
	ModelParameterType t = type("Shape", {"Threshold"}, PresenceRequirement::prohibited,
				    PresenceRequirement::prohibited);
	t.from_json(json::parse(R"({"model_type": "Shape", "model_number": 3, "model_params": [{"Threshold": 1}]})"));
	// The snapshot is the state that changed() compares with. Applying the same document again
	// still counts one applied parameter but reports no change, while a new number with the same
	// Threshold does.
	t.snapshot();
	EXPECT_EQ(t.from_json(json::parse(R"({"model_type": "Shape", "model_number": 3,
					       "model_params": [{"Threshold": 1}]})")),
		  1u);
	EXPECT_FALSE(t.changed()) << "own document applied again";
	t.from_json(json::parse(R"({"model_type": "Shape", "model_number": 4, "model_params": [{"Threshold": 1}]})"));
	EXPECT_EQ(t.number(), 4);
	EXPECT_TRUE(t.changed());
	// A number beyond the integer range is refused, not wrapped or saturated.
	for (const char* number : {"1e300", "4294967296", "2147483648", "-2147483649"}) {
		// The integers lie just outside the 32-bit range on either side, or at 2^32, which would
		// wrap to 0. 1e300 covers a real far beyond it.
		SCOPED_TRACE(number);
		EXPECT_THROW(t.from_json(json::parse(std::string(R"({"model_type": "Shape", "model_number": )") + number +
						     R"(, "model_params": []})")),
			     BadJSON);
		EXPECT_EQ(t.number(), 4);
	}
	// Truncation towards zero turns -2147483648.5 into -2147483648, the smallest 32-bit integer,
	// so the range check has to judge the truncated value.
	t.from_json(json::parse(R"({"model_type": "Shape", "model_number": -2147483648.5, "model_params": []})"));
	EXPECT_EQ(t.number(), INT32_MIN) << "a real that fits is truncated";
}

TEST_F(ModelTypes, DocumentListsEveryParameterAndNothingIsExchangedWithProcedures)
{
	ModelParameterType t = type("Shape", {"Threshold"}, PresenceRequirement::optional,
				    PresenceRequirement::prohibited);
	// Parameters without a value are listed as empty arrays, so the document shows every name the
	// type has.
	EXPECT_EQ(t.to_json(), json::parse(R"({"model_type": "Shape", "model_number": 0,
					       "model_params": [{"Threshold": []}, {"ModelRoi": []}]})"));
	HDevEngineCpp::HDevProcedureCall call;
	// The call names no procedure. set_param() returns the object itself for chaining, and
	// get_param() returns false.
	EXPECT_EQ(&t.set_param(call), &t);
	EXPECT_FALSE(t.get_param(call));
}

} // namespace
