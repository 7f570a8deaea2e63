// TypedModelParameterBank: templates from the description, numbered
// instances to and from procedures as dictionaries, model documents and
// the presence rules the teaching commands relax.
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "bad_json.h"
#include "bank_test_support.h"
#include "throws_text.h"
#include "typed_model_parameter_bank.h"

using json = nlohmann::json;
using namespace HalconCpp;

namespace {

// Keeps the parsed description and the calculator as members, so both outlive the banks that the
// tests build from them.
class TypedBank : public BankProcedures {
protected:
	void SetUp() override
	{
		BankProcedures::SetUp();
		// Has to be set before bank_of() runs, because the calculator is handed to the bank's
		// constructor.
		calculator.symbols["N"] = 3;
	}

	std::unique_ptr<TypedModelParameterBank> bank_of(const char* description, const char* query = "ModelType",
							 const char* param = "ModelParams")
	{
		// EXPECT and not ASSERT, as a fatal assertion cannot be used in a function that returns a
		// value. Loading replaces the whole tree, so nodes selected by an earlier call are gone
		// afterwards.
		EXPECT_TRUE(doc.load_string(description));
		return std::make_unique<TypedModelParameterBank>(doc.select_nodes("/VisionFunction/ModelParameters"),
								 calculator, query, param);
	}

	// An instance of that type and number with Threshold t, through a
	// model document; answers the bank's instances afterwards.
	static json model(const char* type, int number, int threshold, bool roi)
	{
		// The inner braces make an array holding one object. Blob, 4, 1 gives model_params of
		// [{"Threshold": 1}] beside the type and the number.
		json doc = {{"model_type", type}, {"model_number", number},
			    {"model_params", {{{"Threshold", threshold}}}}};
		// An empty list of regions is enough: what the presence rules look at is whether the key
		// is there.
		if (roi)
			doc["model_params"].push_back({{"ModelRoi", json::array()}});
		return doc;
	}

	pugi::xml_document doc;
	Calculator calculator;
};

TEST_F(TypedBank, DescriptionWithoutModelParametersGivesNoTemplates)
{
	// A query that finds nothing is no error; the bank is just empty.
	auto bank = bank_of("<VisionFunction/>");
	EXPECT_TRUE(bank->templates().empty());
	std::ostringstream os;
	bank->print(os);
	EXPECT_EQ(os.str(), "TypedModelParamaterBank containing 0 templates and 0 instances.\n"
			    " templates: \n instances: \n\n");
	EXPECT_EQ(bank->to_json(), json::array());
	EXPECT_EQ(bank->name(), "meta model params");
	// -1 means that no model number is chosen.
	EXPECT_EQ(bank->chosen, -1);
}

TEST_F(TypedBank, OneTemplatePerTypeElementOfTheQuery)
{
	auto models = bank_of(model_description());
	ASSERT_EQ(models->templates().size(), 2u);
	const ModelParameterType& shape = models->templates().at("Shape");
	EXPECT_EQ(shape.params().size(), 3u);
	EXPECT_EQ(shape.roi_presence(), PresenceRequirement::required);
	EXPECT_EQ(shape.marker_presence(), PresenceRequirement::prohibited);

	// The same description read with another query: the element name decides which templates are
	// made, and the last argument is the parameter name under which procedures exchange them.
	auto settings = bank_of(model_description(), "SettingsType", "ListParams");
	ASSERT_EQ(settings->templates().size(), 1u);
	EXPECT_EQ(settings->templates().at("List").params().size(), 1u);
	EXPECT_EQ(settings->param_name(), "ListParams");
}

TEST_F(TypedBank, FirstElementOfANameMakesTheTemplateTheLastGivesItsPresences)
{
	// The first element wants a region and says nothing of a marker, the second makes the region
	// optional and the marker required, so each expectation below can be traced to one of them.
	auto bank = bank_of(R"(<VisionFunction><ModelParameters>
		<ModelParameter Name="Threshold" Type="integer"/>
		<ModelParameter Name="Scale" Type="double"/>
		<ModelType Name="Twice" ModelRoi="required"><ModelParameterReference Name="Threshold"/></ModelType>
		<ModelType Name="Twice" ModelRoi="optional" Marker="required">
			<ModelParameterReference Name="Scale"/><ModelParameterReference Name="Threshold"/>
		</ModelType>
	</ModelParameters></VisionFunction>)");
	const ModelParameterType& twice = bank->templates().at("Twice");
	EXPECT_EQ(twice.params().size(), 2u) << "Threshold and ModelRoi of the first element";
	EXPECT_EQ(twice.roi_presence(), PresenceRequirement::required);
	// The template begins with the presences of its own element, while the bank remembers those of
	// the last element of that name. They take effect here, in place, which is why the reference
	// taken above sees them.
	bank->restore_presences();
	EXPECT_EQ(twice.roi_presence(), PresenceRequirement::optional);
	EXPECT_EQ(twice.marker_presence(), PresenceRequirement::required);
}

TEST_F(TypedBank, BadDescriptionsLeaveNoBank)
{
	// The fragment is put behind two parameters that are both named Twice, so a reference to that
	// name finds two and one to any other name finds none.
	struct Case {
		const char* types;
		const char* error;
	} cases[] = {
		{R"(<ModelType Name="T"><ModelParameterReference Name="Missing"/></ModelType>)",
		 "We expected 1 <ModelParameter> with @Name=Missing but got 0"},
		{R"(<ModelType Name="T"><ModelParameterReference Name="Twice"/></ModelType>)",
		 "We expected 1 <ModelParameter> with @Name=Twice but got 2"},
		// A quote in a name stays part of the name: it never becomes query.
		{R"(<ModelType Name="T"><ModelParameterReference Name="x' or '1'='1"/></ModelType>)",
		 "We expected 1 <ModelParameter> with @Name=x' or '1'='1 but got 0"},
		{R"(<ModelType Name="T" ModelRoi="sometimes"/>)", "map::at"},
		{R"(<ModelType Name="T" Marker="Required"/>)", "map::at"},
	};
	for (const Case& c : cases) {
		const std::string description = std::string(R"(<VisionFunction><ModelParameters>
			<ModelParameter Name="Twice" Type="integer"/><ModelParameter Name="Twice" Type="double"/>)") +
						c.types + "</ModelParameters></VisionFunction>";
		// Written out rather than using throws_text, which wants one exact exception type, while
		// these errors differ in type. The text map::at is what the standard library says when a
		// presence word is not a key of the map; the words are case-sensitive, so "Required" fails
		// too.
		try {
			bank_of(description.c_str());
			ADD_FAILURE() << "accepted " << c.types;
		} catch (const std::exception& e) {
			EXPECT_STREQ(e.what(), c.error);
		}
	}
}

TEST_F(TypedBank, LookupAlwaysFails)
{
	// Threshold is a parameter of the templates, and looking it up by its bare name fails all the
	// same.
	auto bank = bank_of(model_description());
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { bank->lookup("Threshold"); },
						    "accessing TypedModelParameterBank[Threshold]"));
}

TEST_F(TypedBank, DocumentReplacesAllInstancesWithOne)
{
	auto bank = bank_of(model_description());
	// The answer is the number of parameters read, not the model number: Threshold and ModelRoi
	// make 2 here, Threshold alone makes 1 below.
	EXPECT_EQ(bank->from_json(model("Shape", 2, 7, true)), 2u);
	EXPECT_EQ(bank->from_json(model("Blob", 4, 1, false)), 1u);
	ASSERT_EQ(bank->instances().size(), 1u);
	EXPECT_EQ(bank->instances()[0].number(), 4);
	EXPECT_EQ(bank->to_json(), json::array({bank->instances()[0].to_json()}));
	EXPECT_EQ(bank->templates().at("Blob").number(), 0) << "the template is not touched";
}

TEST_F(TypedBank, RefusedDocumentLeavesNoInstance)
{
	auto bank = bank_of(model_description());
	struct Case {
		json document;
		const char* error;
	} cases[] = {
		{json::array(), "model parameters need to be passed as an object!"},
		{json::parse(R"({"model_type": "Shape"})"), "model parameter object lacking 'model_number' key!"},
		{json::parse(R"({"model_number": 1})"), "model parameter object lacking 'model_type' key!"},
		{json::parse(R"({"model_number": 1, "model_type": "Line"})"), "model_type 'Line' is unknown!"},
		{model("Shape", 1, 7, false), "JSON did not contain 'ModelRoi' but this is required!"},
	};
	for (const Case& c : cases) {
		// Puts a good instance in first, so the empty list afterwards shows that a refused
		// document also removes what was there before.
		bank->from_json(model("Blob", 4, 1, false));
		EXPECT_TRUE(throws_text<BadJSON>([&] { bank->from_json(c.document); }, c.error)) << c.document.dump();
		EXPECT_TRUE(bank->instances().empty());
	}
	// A number given as text passes the key checks and fails in the JSON library's own conversion,
	// so the error is its type_error and not BadJSON.
	EXPECT_THROW(bank->from_json(json::parse(R"({"model_number": "1", "model_type": "Shape"})")),
		     json::type_error);
}

TEST_F(TypedBank, RelaxedPresencesAcceptAModelWithoutItsRegionUntilRestored)
{
	auto bank = bank_of(model_description());
	// Relaxing turns required into optional and leaves prohibited as it is, so a marker stays
	// forbidden for Shape.
	bank->relax_presences(true);
	EXPECT_EQ(bank->templates().at("Shape").roi_presence(), PresenceRequirement::optional);
	EXPECT_EQ(bank->templates().at("Shape").marker_presence(), PresenceRequirement::prohibited);
	EXPECT_EQ(bank->from_json(model("Shape", 1, 7, false)), 1u);
	// The same document that was just accepted is refused again once the presences are back.
	bank->relax_presences(false);
	EXPECT_THROW(bank->from_json(model("Shape", 1, 7, false)), BadJSON);
}

TEST_F(TypedBank, ChosenInstancesGoOutAsDictionariesInInstanceOrder)
{
	auto bank = bank_of(model_description());
	// Instances numbered 1, 2 and 2 of two types, as a teaching procedure
	// hands them back.
	auto make = call_of("bank_models_teach");
	HTuple dicts;
	// The bank keeps a single instance per document, so each one is turned into a dictionary
	// before the next document replaces it.
	for (auto m : {model("Shape", 1, 10, true), model("Shape", 2, 20, true), model("Blob", 2, 30, false)}) {
		bank->from_json(m);
		dicts.Append(HTuple(ModelParameterType(bank->instances()[0]).to_dict()));
	}
	make.SetInputCtrlParamTuple("ModelParams", dicts);
	make.Execute();
	// Reading the procedure's output is the way to get several instances into the bank at once.
	ASSERT_TRUE(bank->get_param(make));
	ASSERT_EQ(bank->instances().size(), 3u);

	// The procedure adds 10 to the number and doubles the threshold, so the bank now holds 11, 12
	// and 12. Choosing 12 selects the second Shape and the Blob. The next call makes both 22, and
	// their thresholds go from 20 over 40 to 80 and from 30 over 60 to 120.
	bank->chosen = 12;
	auto call = call_of("bank_models_teach");
	bank->set_param(call);
	// A successful set_param() uses up the choice, so the next call needs a new one.
	EXPECT_EQ(bank->chosen, -1);
	call.Execute();
	EXPECT_EQ(call.GetOutputCtrlParamTuple("Received"), HTuple(Hlong(2)));
	ASSERT_TRUE(bank->get_param(call));
	ASSERT_EQ(bank->instances().size(), 2u);
	EXPECT_EQ(bank->instances()[0].type(), "Shape");
	EXPECT_EQ(bank->instances()[0].number(), 22);
	EXPECT_EQ(bank->instances()[0].to_json()["model_params"][0]["Threshold"], 80);
	EXPECT_EQ(bank->instances()[1].type(), "Blob");
	EXPECT_EQ(bank->instances()[1].to_json()["model_params"][0]["Threshold"], 120);

	// Choosing again is required; a number without instance passes nothing.
	auto again = call_of("bank_models_teach");
	EXPECT_TRUE(throws_text<std::runtime_error>(
		[&] { bank->set_param(again); },
		"no model number chosen for typed model parameter bank ModelParams"));
	bank->chosen = 5;
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { bank->set_param(again); },
						    "chosen model number 5 not in typed model parameter bank"));
	// A failed set_param() leaves the choice as it was; it is reset only when instances were
	// passed.
	EXPECT_EQ(bank->chosen, 5);
}

// A model document becomes an instance that a procedure receives as a
// dictionary and hands back changed; the bank's document shows the change.
TEST_F(TypedBank, ModelMakesARoundTripThroughAProcedure)
{
	auto bank = bank_of(model_description());
	json document = model("Shape", 3, 21, true);
	document["model_params"].push_back({{"Scale", {0.5, 1.5}}});
	ASSERT_EQ(bank->from_json(document), 3u);
	bank->chosen = 3;
	auto call = call_of("bank_models_teach");
	bank->set_param(call);
	call.Execute();
	ASSERT_TRUE(bank->get_param(call));

	// Starts from the template's document and changes what the model set. Parameters come out in
	// the template's order, so Scale is at index 1 although it was appended last, after ModelRoi.
	// The procedure turns number 3 into 13 and threshold 21 into 42.
	json expected = bank->templates().at("Shape").to_json();
	expected["model_number"] = 13;
	expected["model_params"][0]["Threshold"] = 42;
	expected["model_params"][1]["Scale"] = {0.5, 1.5};
	EXPECT_EQ(bank->to_json(), json::array({expected}));
}

TEST_F(TypedBank, EmptyOrUnknownProcedureOutputs)
{
	auto bank = bank_of(model_description());
	// Filled beforehand so that the checks below show the old instance being removed.
	bank->from_json(model("Blob", 1, 1, false));
	auto empty = call_of("bank_models_teach");
	empty.Execute();
	// No dictionaries came back. That is reported by the result and not by an exception, and the
	// bank is emptied.
	EXPECT_FALSE(bank->get_param(empty));
	EXPECT_TRUE(bank->instances().empty());

	auto unknown = call_of("bank_models_make");
	// The type name comes from the caller, which lets the procedure hand back a type that has no
	// template.
	unknown.SetInputCtrlParamTuple("Type", HTuple("Line"));
	unknown.Execute();
	EXPECT_TRUE(throws_text<std::runtime_error>([&] { bank->get_param(unknown); },
						    "received unknown model parameter type Line from HALCON"));
	EXPECT_TRUE(bank->instances().empty());
}

} // namespace
