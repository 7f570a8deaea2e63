// Parameter values in HALCON dictionaries, the form in which model types
// hand their models to procedures and take them back.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cardinality.h"
#include "host_parameter.h"
#include "model_parameter.h"
#include "parameter_test_support.h"
#include "stored_types_list.h"
#include "throws_text.h"

using namespace HalconCpp;

namespace {

// The parameter's name is the dictionary key in both directions. Writing stores all values as one
// tuple, and reading replaces the whole list.
TEST(ParameterDict, ModelValuesTravelWholeWithinTheirBounds)
{
	ModelParameter<camera_long> m("m", 1, 3);
	camera_long values[] = {4, 5};
	m.set(values, 0, 2);
	HDict dict;
	m.to_dict(dict);
	EXPECT_EQ(dict.GetDictTuple("m"), HTuple(4).Append(HTuple(5)));

	dict.SetDictTuple("m", HTuple(6).Append(HTuple(7)));
	m.from_dict(dict);
	EXPECT_EQ(m.values(), (std::vector<camera_long>{6, 7}));

	// Four values exceed the maximum of 3. The count is checked before anything is assigned, so
	// the list from the previous read survives the exception.
	dict.SetDictTuple("m", HTuple(1).Append(HTuple(2)).Append(HTuple(3)).Append(HTuple(4)));
	EXPECT_TRUE(throws_text<Cardinality>([&] { m.from_dict(dict); },
					      "Cardinality Error! expected >= 1 && <= 3but got 4"));
	EXPECT_EQ(m.values(), (std::vector<camera_long>{6, 7}));

	// An empty entry bypasses the minimum of 1 and clears the list. Taking an empty output from a
	// procedure call is stricter and throws for the same bounds.
	dict.SetDictTuple("m", HTuple());
	m.from_dict(dict);
	EXPECT_TRUE(m.values().empty()) << "an empty entry: no values, whatever the minimum";

	// A parameter without values still writes its key, with an empty tuple, so a reader finds the
	// entry instead of failing on a missing one.
	ModelParameter<HString> none("s", 0, 2);
	none.to_dict(dict);
	EXPECT_EQ(dict.GetDictTuple("s").Length(), 0);
}

TEST(ParameterDict, BlockParametersWriteTheirFirstValue)
{
	TestBank bank("b", 512);
	auto tuple = std::make_shared<Parameter<HTuple, HTuple>>("t", 1, 0, IORole::None);
	auto image = std::make_shared<Parameter<HImage, HImage>>("i", 1, 0, IORole::None);
	auto dictionary = std::make_shared<Parameter<HDict, HDict>>("d", 1, 0, IORole::None);
	auto models = std::make_shared<Parameter<VFModels, VFModels>>("v", 1, 0, IORole::None);
	// For strings the numbers are offset, count and longest text. A length of 3 takes 4 bytes per
	// element with the terminator, which is how the literal set below is laid out.
	auto text = std::make_shared<Parameter<char*, char*>>("s", 0, 2, 3);
	for (auto p : std::initializer_list<std::shared_ptr<Parametric>>{tuple, image, dictionary, models, text})
		bank.add(p);
	bank.place();

	HDict dict;
	const HTuple value = HTuple(1).Append(HTuple("a"));
	tuple->set_scalar(value, 0, 1);
	tuple->to_dict(dict);
	// The value is emptied between writing and reading, here and for the types below, so what
	// comes back can only stem from the dictionary.
	tuple->set_scalar(HTuple(), 0, 1);
	tuple->from_dict(dict);
	EXPECT_EQ(tuple->get_scalar(), value) << "the whole tuple";

	image->set_scalar(HImage("byte", 3, 2), 0, 1);
	image->to_dict(dict);
	// Images are stored as object entries, not as tuples, so they are looked up through a
	// different dictionary call than the other types.
	EXPECT_EQ(dict.GetDictParam("key_data_type", HTuple("i")), HTuple("object"));
	image->set_scalar(HImage(), 0, 1);
	image->from_dict(dict);
	EXPECT_TRUE(Sample<HImage>::same(image->get_scalar(), HImage("byte", 3, 2)));

	dictionary->set_scalar(Sample<HDict>::value(4), 0, 1);
	dictionary->to_dict(dict);
	// A nested dictionary is held as a handle in element 0 of the tuple and has to be wrapped in
	// an HDict again before its keys can be read.
	EXPECT_EQ(HDict(dict.GetDictTuple("d")[0].H()).GetDictTuple("k"), HTuple(4));
	dictionary->set_scalar(HDict(), 0, 1);
	dictionary->from_dict(dict);
	EXPECT_TRUE(Sample<HDict>::same(dictionary->get_scalar(), Sample<HDict>::value(4)));

	VFModels list = Sample<VFModels>::value(2);
	models->set_scalar(list, 0, 1);
	models->to_dict(dict);
	EXPECT_EQ(dict.GetDictTuple("v").Length(), 3) << "one handle per model";
	models->set_scalar(VFModels(), 0, 1);
	models->from_dict(dict);
	EXPECT_TRUE(Sample<VFModels>::same(models->get_scalar(), list));
	// The handles carry the models only; the path is not part of the entry and comes back empty.
	EXPECT_EQ(models->get_scalar().path, "");

	// Only element 0 takes part in the exchange: "ab" goes out, and "abcdef" comes in cut to three
	// characters as "abc". Element 1 keeps "cd" throughout.
	text->set("ab\0\0cd\0\0", 0, 2);
	text->to_dict(dict);
	EXPECT_EQ(dict.GetDictTuple("s"), HTuple("ab"));
	dict.SetDictTuple("s", HTuple("abcdef"));
	text->from_dict(dict);
	EXPECT_EQ(text->to_string(), "[abc, cd]");
}

TEST(ParameterDict, RegionsOfInterestTravelAsFilledRegionObjects)
{
	TestBank bank("b", 512);
	auto roi = std::make_shared<Parameter<ROI, ROI>>("r", 1, 0, IORole::None);
	bank.add(roi);
	bank.place();
	HDict dict;
	roi->to_dict(dict);
	EXPECT_EQ(dict.GetDictParam("keys", HTuple()).Length(), 0) << "no objects: no entry";

	// Here the two kinds differ: an empty region of interest in a block leaves no key, while the
	// host parameter writes one, so readers may meet either form.
	HostParameter<ROI> host("h", ROI());
	host.to_dict(dict);
	HRegion empty(dict.GetDictObject("h"));
	EXPECT_EQ(empty.CountObj(), 1);
	EXPECT_EQ(empty.Area(), HTuple(0)) << "the host form writes an empty region";

	// The contour runs through rows and columns 0 to 4. Filled with its border it covers 5 x 5 =
	// 25 pixels, whereas the outline alone would have 16.
	ROI contour;
	contour.insert_object(HXLDCont(HTuple(0.0).Append(HTuple(0.0)).Append(HTuple(4.0)).Append(HTuple(4.0)),
				       HTuple(0.0).Append(HTuple(4.0)).Append(HTuple(4.0)).Append(HTuple(0.0))));
	contour.name = "old";
	roi->set_scalar(contour, 0, 1);
	roi->to_dict(dict);
	EXPECT_EQ(dict.GetDictObject("r").GetObjClass(), HTuple("region"));
	roi->from_dict(dict);
	const ROI back = roi->get_scalar();
	EXPECT_EQ(back.size(), 1u);
	EXPECT_EQ(back.objects()[0].GetObjClass(), HTuple("region"));
	EXPECT_EQ(back.name, "") << "flag and name do not travel";
	EXPECT_EQ(HRegion(back.objects()[0]).Area(), HTuple(25));
}

// A failed read must leave the stored value as it was, whether the key is absent or its tuple is
// empty.
TEST(ParameterDict, MissingKeysPassTheLibrarysErrorAndChangeNothing)
{
	TestBank bank("b");
	auto p = std::make_shared<Parameter<int, int>>("n", 1, 0, IORole::None);
	bank.add(p);
	bank.place();
	p->set_scalar(3, 0, 1);
	EXPECT_THROW(p->from_dict(HDict()), HException);
	EXPECT_EQ(p->get_scalar(), 3);
	HDict dict;
	dict.SetDictTuple("n", HTuple());
	EXPECT_THROW(p->from_dict(dict), HException) << "an empty tuple has no element 0";
	EXPECT_EQ(p->get_scalar(), 3);

	Parameter<int, int> unplaced("u", 1, 0, IORole::None);
	EXPECT_TRUE(throws_text<std::logic_error>([&] { unplaced.to_dict(dict); },
						   "Parameter::get(): Parameter not setup yet!"));
	// The value is fetched before the dictionary is touched, so the refused parameter leaves no
	// half-written key "u" behind.
	EXPECT_EQ(dict.GetDictParam("keys", HTuple()), HTuple("n"));
}

} // namespace
