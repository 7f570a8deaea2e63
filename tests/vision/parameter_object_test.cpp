// Parameters whose elements are objects living in their block (HALCON
// values, regions of interest, model lists): construction and destruction
// of every element, alignment, copies that view without owning, and their
// text forms.
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host_parameter.h"
#include "parameter_test_support.h"
#include "stored_types_list.h"
#include "throws_text.h"

using namespace HalconCpp;

namespace {

// Images over memory of the test whose release is counted: an element that
// is never destroyed keeps its image, and the count stays short.
int released = 0;
// GenImage1Extern makes an image over the caller's memory without copying it, so the pixel is a
// global that outlives every image of these tests.
unsigned char pixel = 7;
// HALCON calls this when it gives up the image's memory. It only counts, as there is nothing to
// free.
void count_release(void*)
{
	++released;
}

// Copies of the returned image share its data, so the counter rises once, when the last of them is
// gone.
HImage counted_image()
{
	HImage image;
	image.GenImage1Extern("byte", 1, 1, &pixel, count_release);
	return image;
}

using Images = Parameter<HImage, HImage>;
using Tuples = Parameter<HTuple, HTuple>;

TEST(ObjectParameter, EveryElementIsConstructedAndDestroyedInTheBlock)
{
	// The counter is global, so each test that reads it starts it again from 0.
	released = 0;
	TestBank bank("b");
	auto p = std::make_shared<Images>("i", 3, 0, IORole::None);
	bank.add(p);
	bank.place();
	for (size_t i = 0; i < 3; ++i) {
		// The local image ends with each round, which leaves the element as the only holder.
		HImage image = counted_image();
		p->set(&image, i, 1);
	}
	EXPECT_EQ(released, 0) << "the elements hold the images";
	// A pass without a block takes the parameter out of its memory, and its elements have to be
	// destroyed at that moment.
	bank.place_all(nullptr);
	EXPECT_EQ(released, 3) << "leaving the block destroys every element";
	EXPECT_FALSE(p->is_setup());

	// Placing again constructs three new empty elements. Only the last one gets a counted image,
	// so the total can rise from 3 to 4 at most.
	bank.place();
	HImage image = counted_image();
	p->set(&image, 2, 1);
	// The local handle must let go first, or it would keep the image alive and hide a destroyed
	// element.
	image = HImage();
	// The bank and p share the parameter; it ends only when both have released it. The bank itself
	// still exists then, so the elements are destroyed while their block is there.
	bank.params.clear();
	p.reset();
	EXPECT_EQ(released, 4) << "so does the parameter's end";
}

TEST(ObjectParameter, PlacingAtTheSameAddressKeepsTheValuesElsewhereStartsEmpty)
{
	TestBank first("a", 512), second("b", 512);
	auto p = std::make_shared<Tuples>("t", 2, 0, IORole::None);
	first.add(p);
	first.place();
	HTuple value = HTuple(1).Append(HTuple(2));
	p->set_scalar(value, 0, 1);
	// A second pass arrives at the same address and must not construct the elements anew, which
	// would lose the value.
	first.place();
	EXPECT_EQ(p->get_scalar(), value);

	second.add(p);
	// Another address means new elements: the value is not carried over from the first block.
	second.place();
	EXPECT_EQ(p->data(), second.block());
	EXPECT_EQ(p->get_scalar(), HTuple());
	// Both elements are read, since the second was never set and would expose a slot that was not
	// constructed.
	HTuple out[2];
	p->get(out, 0, 2);
	EXPECT_EQ(out[1], HTuple()) << "every element is a live empty tuple";
}

TEST(ObjectParameter, OffsetsAreRoundedToTheAlignmentOfTheType)
{
	TestBank bank("b");
	// One byte in front moves the cursor to 1, so the tuple has to be rounded up; with an
	// alignment of 8, for example, it lands at 8.
	auto byte = bank.add(std::make_shared<Parameter<unsigned char, unsigned char>>("c", 1, 0, IORole::None));
	auto tuple = bank.add(std::make_shared<Tuples>("t", 1, 0, IORole::None));
	auto after = bank.add(std::make_shared<Parameter<unsigned char, unsigned char>>("d", 1, 0, IORole::None));
	// Asks for the layout at a cursor without placing anything, and must agree with the offset
	// that placement assigns below.
	EXPECT_EQ(tuple->layout_at(1).offset, alignof(HTuple));
	const size_t end = bank.place();
	EXPECT_EQ(tuple->offset(), alignof(HTuple));
	EXPECT_EQ(after->offset(), alignof(HTuple) + sizeof(HTuple)) << "numbers are never rounded";
	EXPECT_EQ(end, after->offset() + 1);

	// A fixed offset is not rounded. Offset 3 is refused instead, even in a pass without a block,
	// so a bad layout shows before there is memory.
	Tuples fixed("f", 1, 3, IORole::None);
	const std::string text = "Parameter::place(): HTuple parameter 'f' at offset 3 is not aligned to " +
				 std::to_string(alignof(HTuple)) + " bytes";
	EXPECT_TRUE(throws_text<std::logic_error>([&] { fixed.place(bank.block(), 0); }, text));
	EXPECT_TRUE(throws_text<std::logic_error>([&] { fixed.place(nullptr, 0); }, text));
	EXPECT_FALSE(fixed.is_setup());
}

TEST(ObjectParameter, CopiesViewTheElementsWithoutOwningThem)
{
	// The inner scope ends the banks, the parameter and its copies before the final count, which
	// must be exactly 1: 0 would mean a leaked element, more a double destruction.
	released = 0;
	{
		TestBank bank("b", 512), elsewhere("e", 512);
		auto p = std::make_shared<Images>("i", 1, 0, IORole::None);
		bank.add(p);
		bank.place();
		HImage image = counted_image();
		p->set(&image, 0, 1);
		image = HImage();

		auto copy = std::make_shared<Images>(*p);
		EXPECT_EQ(copy->data(), p->data());
		elsewhere.add(copy);
		// Moving the copy to another block must not destroy the element it only viewed in the
		// first.
		elsewhere.place();
		// Only the name is replaced; the clone refers to the source's elements, so deleting it
		// must not release the image.
		std::unique_ptr<Parametric> view(p->clone_with(std::string("v"), boost::none, boost::none, boost::none,
							       boost::none));
		view.reset();
		EXPECT_EQ(released, 0) << "the source still owns its element";
		EXPECT_EQ(p->get_scalar().CountObj(), 1);
	}
	EXPECT_EQ(released, 1);
}

TEST(ObjectParameter, BlockValuesPrintTheirSerializedBytes)
{
	TestBank bank("b", 512);
	auto one = std::make_shared<Tuples>("t", 1, 0, IORole::None);
	auto three = std::make_shared<Tuples>("u", 3, 0, IORole::None);
	auto image = std::make_shared<Images>("i", 1, 0, IORole::None);
	auto roi = std::make_shared<Parameter<ROI, ROI>>("r", 1, 0, IORole::None);
	// The list type is spelled out because the four pointers have different types and need a
	// common base.
	for (auto p : std::initializer_list<std::shared_ptr<Parametric>>{one, three, image, roi})
		bank.add(p);
	bank.place();
	HTuple value(5);
	one->set_scalar(value, 0, 1);
	const std::string bytes = Sample<VFModels>::bytes(value.SerializeTuple());
	// A value in a block prints as stored form, arrow, converted form; both types are the same
	// here, so the two halves are equal.
	EXPECT_EQ(one->to_string(), bytes + " => " + bytes);

	const std::string empty = Sample<VFModels>::bytes(HTuple().SerializeTuple());
	EXPECT_EQ(three->to_string(), "[" + empty + " => " + empty + "; " + empty + " => " + empty + "; " + empty +
					      " => " + empty + "]");

	HImage grey("byte", 4, 4);
	image->set_scalar(grey, 0, 1);
	const std::string image_bytes = Sample<VFModels>::bytes(grey.SerializeImage());
	// Makes sure that the data does contain a zero byte; otherwise the size check below could not
	// reveal a text cut off at the first one.
	ASSERT_NE(image_bytes.find('\0'), std::string::npos);
	// Twice the bytes, plus the four characters of " => ".
	EXPECT_EQ(image->to_string().size(), 2 * image_bytes.size() + 4) << "zero bytes included";

	EXPECT_EQ(roi->to_string(), "(ROI) => (ROI)");
}

TEST(ObjectParameter, HostValuesPrintTheirTextForms)
{
	HostParameter<HImage> image("img", HImage("byte", 640, 480));
	EXPECT_EQ(printed(image), "Host Parameter img = HImage 640 x 480  (at address " + address_text(image.data()) + ") ");
	EXPECT_EQ(HostParameter<HImage>("e", HImage()).to_string(), "HImage 0 x 0 ") << "an empty image has size 0";

	EXPECT_EQ(HostParameter<HDict>("d", HDict()).to_string(), "{}");
	HDict dict;
	// Inserted as b, then a: the expected text shows the keys sorted and the non-ASCII letter
	// escaped.
	dict.SetDictTuple("b", HTuple(1));
	dict.SetDictTuple("a", HTuple("\xc3\xa4"));
	EXPECT_EQ(HostParameter<HDict>("d", dict).to_string(), "{\n\"a\": \"\\u00e4\",\n\"b\": 1\n}");

	HTuple tuple = HTuple(1).Append(HTuple("a"));
	EXPECT_EQ(HostParameter<HTuple>("t", tuple).to_string(), tuple.ToString().TextA());
	EXPECT_EQ(HostParameter<HString>("s", HString("text")).to_string(), "text");
	EXPECT_EQ(HostParameter<ROI>("r", Sample<ROI>::value(1)).to_string(), "(ROI)");

	VFModels models = Sample<VFModels>::value(1);
	HostParameter<VFModels> host("p", models);
	// The expected text comes from the type's own stream operator, so the test holds whatever form
	// that operator chooses.
	std::ostringstream expected;
	expected << models;
	EXPECT_EQ(printed(host), "Host Parameter p = " + expected.str() + " (at address " + address_text(host.data()) + ") ");
}

TEST(ObjectParameter, HostClonesNeverShareTheirValue)
{
	HostParameter<HString> s("s", HString("a"));
	std::unique_ptr<Parametric> copy(s.clone());
	// Checks one direction, changing the clone; the tuple below checks the other, changing the
	// source.
	dynamic_cast<HostParameter<HString>&>(*copy).set_scalar(HString("b"), 0, 1);
	EXPECT_EQ(s.get_scalar(), HString("a"));

	HostParameter<HTuple> t("t", HTuple(1));
	std::unique_ptr<Parametric> tc(t.clone());
	t.set_scalar(HTuple(2), 0, 1);
	EXPECT_EQ(dynamic_cast<HostParameter<HTuple>&>(*tc).get_scalar(), HTuple(1));

	// The copy constructor behaves differently from clone(): the copy follows later changes of its
	// source.
	HostParameter<HTuple> shared(t);
	t.set_scalar(HTuple(3), 0, 1);
	EXPECT_EQ(shared.get_scalar(), HTuple(3)) << "a plain copy shares the value";
}

} // namespace
