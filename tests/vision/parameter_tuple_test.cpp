// The HALCON forms of parameter values: containers of all values, the
// first value appended to a tuple, values taken from containers and from
// single tuple elements.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host_parameter.h"
#include "model_parameter.h"
#include "parameter_test_support.h"
#include "stored_types_list.h"
#include "throws_text.h"

using namespace HalconCpp;

namespace {

// Converts parameter values to HALCON tuples, object vectors and images and back. to_container and
// append_to lead out of a parameter. For block parameters halcon_container leads from a container
// into a raw buffer of the caller, not into the parameter, so some tests call set afterwards to
// store the result. Host and model parameters treat that call differently and need no buffer. The
// fixture gives each test a fresh bank, with a larger block than the default 256 bytes.
class ParameterTuple : public ::testing::Test {
protected:

	TestBank bank{"b", 2048};
};

TEST_F(ParameterTuple, IntegersTravelAsThirtyTwoBitsAndComeBackWithTheirLowBits)
{
	auto u = bank.placed<Parameter<unsigned int, unsigned int>>("u", 1, 0, IORole::None);
	u->set_scalar(4294967295u, 0, 1);
	const HTuple container = u->to_container();
	EXPECT_EQ(container, HTuple(-1));
	// Clears the parameter, so the 4294967295 read below must come from the container's -1.
	u->set_scalar(0, 0, 1);
	unsigned int raw = 0;
	EXPECT_EQ(u->halcon_container(&raw, container, 1), 1u);
	EXPECT_EQ(raw, 4294967295u);

	auto byte = bank.placed<Parameter<unsigned char, unsigned char>>("b", 1, 0, IORole::None);
	unsigned char b = 0;
	// 300 - 256 = 44, the low eight bits.
	byte->halcon_container(&b, HTuple(300), 1);
	EXPECT_EQ(b, 44);
}

TEST_F(ParameterTuple, TextsBecomeStringElementsUpToTheirFirstNul)
{
	// The explicit length 3 keeps the embedded NUL in the std::string; the tuple element still
	// ends before it, as "a".
	const std::string texts[] = {std::string("a\0b", 3), "", "c"};
	EXPECT_EQ(strings_to_tuple(texts, 3), HTuple("a").Append(HTuple("")).Append(HTuple("c")));
	EXPECT_EQ(strings_to_tuple(texts, 0).Length(), 0);
}

TEST_F(ParameterTuple, ContainersTakeAllValuesBeforeStoringAny)
{
	LinearTransform t;
	// Presented is stored plus 5, so 10 is stored as 5. A missing value counts as a presented 0
	// and is stored as -5, not as 0.
	t.InitialAddend = 5;
	auto p = bank.placed<Parameter<short, short>>("p", t, 3, 0, IORole::None);
	short raw[3] = {1, 1, 1};
	EXPECT_EQ(p->halcon_container(raw, HTuple(10), 3), 3u);
	EXPECT_EQ(raw[0], 5);
	EXPECT_EQ(raw[1], -5) << "a missing value stores to_raw(0)";
	EXPECT_EQ(raw[2], -5);

	short kept[3] = {1, 2, 3};
	// The first element alone would convert to -4. It is not stored because the text in second
	// place is refused before anything is written.
	EXPECT_THROW(p->halcon_container(kept, HTuple(1).Append(HTuple("x")), 3), HException);
	EXPECT_EQ(kept[0], 1) << "a refused element leaves the destination as it was";
}

TEST_F(ParameterTuple, AppendToAddsTheFirstValueButEveryStringOrTupleElement)
{
	auto numbers = bank.placed<Parameter<int, int>>("n", 5, 0, IORole::None);
	// Five strings of length 2 at offset 0. append_to adds all five to the one number already in
	// the tuple, which makes 6.
	auto strings = bank.placed<Parameter<char*, char*>>("s", 0, 5, 2);
	HTuple t;
	numbers->append_to(t);
	EXPECT_EQ(t.Length(), 1);
	strings->append_to(t);
	EXPECT_EQ(t.Length(), 6);

	HostParameter<HTuple> three("t", HTuple(1).Append(HTuple(2)).Append(HTuple(3)));
	three.append_to(t);
	EXPECT_EQ(t.Length(), 9);
	HostParameter<HTuple>("e", HTuple()).append_to(t);
	EXPECT_EQ(t.Length(), 9);

	// This sample list has two models, and each one adds its own handle to the tuple.
	HostParameter<VFModels> models("m", Sample<VFModels>::value(1));
	HTuple handles;
	models.append_to(handles);
	ASSERT_EQ(handles.Length(), 2);
	EXPECT_TRUE(handles[1].H() == *models.get_scalar().items[1]);
}

TEST_F(ParameterTuple, WholeValuesFillTheFirstElement)
{
	auto tuple = bank.placed<Parameter<HTuple, HTuple>>("t", 2, 0, IORole::None);
	// Both elements start filled, so the test can see that the second is emptied and not merely
	// skipped.
	HTuple raw[2] = {HTuple(9), HTuple(9)};
	const HTuple value = HTuple(1).Append(HTuple("a"));
	EXPECT_EQ(tuple->halcon_container(raw, value, 2), 2u);
	EXPECT_EQ(raw[0], value);
	EXPECT_EQ(raw[1], HTuple()) << "the other elements become empty";
	tuple->set(raw, 0, 2);
	EXPECT_EQ(tuple->to_container(), value) << "the first value alone";

	HostParameter<camera_long> host("h", 1);
	// The host parameter ignores the destination, so null is accepted. It keeps the first element,
	// 5, as its own value and answers the count it was asked for.
	EXPECT_EQ(host.halcon_container(nullptr, HTuple(5).Append(HTuple(6)), 7), 7u);
	EXPECT_EQ(host.get_scalar(), 5);
	EXPECT_EQ(host.to_container(), HTuple(5));

	auto models = bank.placed<Parameter<VFModels, VFModels>>("m", 2, 0, IORole::None);
	VFModels lists[2];
	VFModels sample = Sample<VFModels>::value(1);
	// Filled beforehand to show that the read empties the second list.
	lists[1] = sample;
	models->halcon_container(lists, halcon_form(sample), 2);
	ASSERT_EQ(lists[0].items.size(), 2u) << "the first list takes every handle";
	EXPECT_TRUE(lists[0].items[1]->Resource() == sample.items[1]->Resource());
	EXPECT_TRUE(lists[1].items.empty());
	models->set(lists, 0, 2);
	EXPECT_EQ(models->to_container(), halcon_form(sample)) << "the first list whole";
}

TEST_F(ParameterTuple, RegionsOfInterestAreVectorsOfFilledRegions)
{
	// An empty host ROI is completed with one empty region, hence length 1 and area 0. The same
	// empty value in a block parameter gives a vector of length 0.
	HostParameter<ROI> host("h", ROI());
	const HObjectVector completed = host.to_container();
	ASSERT_EQ(completed.Length(), 1) << "a host ROI never passes an empty vector";
	EXPECT_EQ(HRegion(completed[0].O()).Area(), HTuple(0));
	auto block = bank.placed<Parameter<ROI, ROI>>("r", 1, 0, IORole::None);
	EXPECT_EQ(block->to_container().Length(), 0);

	HObjectVector mixed(1);
	// A triangular contour with corners (0,0), (0,3) and (3,0). It is read as a region, so both
	// entries of the vector end up as the same class of object.
	mixed[0].O() = HXLDCont(HTuple(0.0).Append(HTuple(0.0)).Append(HTuple(3.0)),
				HTuple(0.0).Append(HTuple(3.0)).Append(HTuple(0.0)));
	mixed[1].O() = HRegion(10, 10, 11, 11);
	ROI rois[1];
	// An old name that the read has to clear along with the former objects.
	rois[0].name = "old";
	EXPECT_EQ(HalconContainerTraits<ROI>::read(rois, mixed, 1), 1u);
	EXPECT_EQ(rois[0].size(), 2u);
	EXPECT_EQ(rois[0].objects()[0].GetObjClass(), HTuple("region"));
	EXPECT_EQ(rois[0].name, "");
	// Unlike a tuple of numbers, one vector cannot be spread over two ROIs, so a count of 2 is
	// refused.
	EXPECT_THROW(HalconContainerTraits<ROI>::read(rois, mixed, 2), std::logic_error);

	// An image is neither a region nor a contour. The refused read leaves the two regions from the
	// earlier read in place.
	HObjectVector image(1);
	image[0].O() = HImage("byte", 2, 2);
	EXPECT_THROW(HalconContainerTraits<ROI>::read(rois, image, 1), Iconic::UnknownIconic);
	EXPECT_EQ(rois[0].size(), 2u);

	block->set_scalar(rois[0], 0, 1);
	HTuple keys;
	block->append_to(keys);
	EXPECT_EQ(keys.Length(), 2) << "one object key per region";
	auto other = bank.placed<Parameter<ROI, ROI>>("o", 1, 0, IORole::None);
	// keys[1] stands for the second region, rows 10 to 11 and columns 10 to 11, so its area is 2 *
	// 2 = 4.
	other->from_element(keys[1]);
	EXPECT_EQ(HRegion(other->get_scalar().objects()[0]).Area(), HTuple(4));
}

TEST_F(ParameterTuple, ImagesTravelAsObjectKeys)
{
	auto image = bank.placed<Parameter<HImage, HImage>>("i", 1, 0, IORole::None);
	image->set_scalar(HImage("byte", 5, 1), 0, 1);
	HTuple keys;
	image->append_to(keys);
	ASSERT_EQ(keys.Length(), 1);
	auto copy = bank.placed<Parameter<HImage, HImage>>("c", 1, 0, IORole::None);
	// The key leads back to an image with the same content, while the source parameter still holds
	// its own.
	copy->from_element(keys[0]);
	EXPECT_TRUE(Sample<HImage>::same(copy->get_scalar(), HImage("byte", 5, 1)));
	EXPECT_EQ(image->to_container().CountObj(), 1);
}

TEST_F(ParameterTuple, ModelContainersHoldAllValues)
{
	ModelParameter<double> m("m", 0, 4);
	EXPECT_EQ(m.to_container().Length(), 0);
	EXPECT_THROW(m.halcon_value(), std::out_of_range);
	double values[] = {1.5, 2.5};
	m.set(values, 0, 2);
	EXPECT_EQ(m.to_container(), HTuple(1.5).Append(HTuple(2.5)));
	// The model parameter answers the asked count of 3 but touches neither the null destination
	// nor its own two values.
	EXPECT_EQ(m.halcon_container(nullptr, HTuple(9.0), 3), 3u);
	EXPECT_EQ(m.values().size(), 2u) << "models take outputs only through get_param";
}

TEST_F(ParameterTuple, UnplacedContainersAreRefused)
{
	Parameter<int, int> p("p", 2, 0, IORole::None);
	EXPECT_TRUE(throws_text<std::logic_error>([&] { p.to_container(); },
						   "Parameter::get(): Parameter not setup yet!"));
	// The null destination is never reached, because the missing block is noticed first.
	EXPECT_TRUE(throws_text<std::logic_error>([&] { p.halcon_container(nullptr, HTuple(1), 2); },
						   "Parameter not setup yet!"));
	HTuple t;
	Parameter<char*, char*> s("s", 0, 2, 3);
	EXPECT_TRUE(throws_text<std::logic_error>([&] { s.append_to(t); },
						   "Parameter::get(): Parameter not setup yet!"));
	Parameter<ROI, ROI> r("r", 1, 0, IORole::None);
	EXPECT_TRUE(throws_text<std::logic_error>([&] { r.halcon_value(); },
						   "Parameter::get(): Parameter not setup yet!"));
	ROI out;
	// Start 1 is also out of bounds for one element, but the setup check comes before the bounds
	// check and decides the message.
	EXPECT_TRUE(throws_text<std::logic_error>([&] { r.get_values(&out, 1, 0); },
						   "Parameter::get(): Parameter not setup yet!"));
}

TEST_F(ParameterTuple, GetValuesReadsToTheEndForCountZero)
{
	auto r = bank.placed<Parameter<ROI, ROI>>("r", 1, 0, IORole::None);
	r->set_scalar(Sample<ROI>::value(3), 0, 1);
	ROI out[2];
	// Count 0 means from the start to the end, here 1 - 0 = 1 element; the second slot of out is
	// spare.
	EXPECT_EQ(r->get_values(out, 0, 0), 1u);
	EXPECT_TRUE(Sample<ROI>::same(out[0], Sample<ROI>::value(3)));
	// Start 1 leaves nothing to read, and that is an error rather than an empty result.
	EXPECT_TRUE(throws_text<std::logic_error>([&] { r->get_values(out, 1, 0); },
						   "Parameter::get(): start index out of bounds! (1 >= 1)"));
	EXPECT_TRUE(throws_text<std::logic_error>([&] { r->get_values(out, 0, 4000000000u); },
						   "Parameter::get(): tried accessing too many array elements! (4000000000 > 1)"))
		<< "checked before anything is allocated";
}

} // namespace
