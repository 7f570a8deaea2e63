// Parameters in procedure calls of the engine: every kind goes into a call
// of an echo procedure (tests/fixtures/procedures/parameter_echo.procedures.xml)
// and comes back out of it into a second parameter named for the output.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "HDevEngineCpp.h"
#include "cardinality.h"
#include "host_parameter.h"
#include "model_parameter.h"
#include "parameter_test_support.h"
#include "stored_types_list.h"
#include "throws_text.h"
#include "vf_data_params.h"

using namespace HalconCpp;
using HDevEngineCpp::HDevEngine;
using HDevEngineCpp::HDevEngineException;
using HDevEngineCpp::HDevProcedure;
using HDevEngineCpp::HDevProcedureCall;

namespace {

// A test fills an input parameter, runs an echo procedure and checks the output parameter. The
// input must bear the name of the procedure's input and the output that of its output, since names
// are the only link between parameter and call.
class Echo : public ::testing::Test {
protected:
	// The path is set through a temporary object and must still hold when procedures are loaded
	// later, so it is state of the engine as a whole. TearDown resets it to keep it from reaching
	// other tests.
	void SetUp() override { HDevEngine().SetProcedurePath(PARAMETER_PROCEDURES); }
	void TearDown() override { HDevEngine().SetProcedurePath(nullptr); }

	static HDevProcedureCall call_of(const char* procedure) { return HDevProcedure(procedure).CreateCall(); }

	// in goes into echo_control as Value; its output lands in out.
	HDevProcedureCall echo(Parametric& in, Parametric& out)
	{
		// The finished call is returned so that a test can also read the raw output tuple. The
		// check on apply_get_param is an EXPECT, which lets the return happen even when it fails;
		// images answer false there and cannot use this helper.
		HDevProcedureCall call = call_of("echo_control");
		HDevProcedureCall* record = &call;
		in.apply_set_param(record);
		call.Execute();
		EXPECT_TRUE(out.apply_get_param(record));
		return call;
	}

	// The fixture is built anew for each test, so parameters placed in one test take no room in
	// the next.
	TestBank bank{"b", 2048};
};

template <class T>
class EchoEveryStoredType : public Echo {};
TYPED_TEST_SUITE(EchoEveryStoredType, StoredTypes);

TYPED_TEST(EchoEveryStoredType, ValueComesBackUnchanged)
{
	using T = TypeParam;
	// The name decides which input is filled: echo_image takes Image, echo_objects takes Objects
	// and echo_control takes Value.
	const char* name = std::is_same<T, HImage>::value ? "Image" : std::is_same<T, ROI>::value ? "Objects" : "Value";
	// The fixture's base depends on the type parameter, so members need this-> and the member
	// template needs the template keyword to be parsed as one.
	auto in = this->bank.template placed<Parameter<T, T>>(name, 1, 0, IORole::Input);
	in->set_scalar(Sample<T>::value(2), 0, 1);
	// if constexpr leaves the other branches uninstantiated. Calls such as CountObj would not
	// compile for a number type.
	if constexpr (std::is_same<T, HImage>::value) {
		HDevProcedureCall call = this->call_of("echo_image");
		in->set_param(call);
		call.Execute();
		// Since images do not come back into a parameter, the width reported by the procedure is
		// the evidence that the image arrived.
		EXPECT_EQ(call.GetOutputCtrlParamTuple("Width"), HTuple(3));
		auto image = this->bank.template placed<Parameter<T, T>>("ImageOut", 1, 0, IORole::Output);
		EXPECT_FALSE(image->get_param(call)) << "images are never taken back";
		// get_param answers false for an image and leaves the stored object empty, rather than
		// throwing.
		EXPECT_EQ(image->get_scalar().CountObj(), 0);
	} else if constexpr (std::is_same<T, ROI>::value) {
		auto objects = this->bank.template placed<Parameter<T, T>>("ObjectsOut", 1, 0, IORole::Output);
		HDevProcedureCall call = this->call_of("echo_objects");
		in->set_param(call);
		call.Execute();
		EXPECT_TRUE(objects->get_param(call));
		EXPECT_TRUE(Sample<T>::same(objects->get_scalar(), Sample<T>::value(2)));
	} else {
		auto out = this->bank.template placed<Parameter<T, T>>("ValueOut", 1, 0, IORole::Output);
		this->echo(*in, *out);
		EXPECT_TRUE(Sample<T>::same(out->get_scalar(), Sample<T>::value(2)));
	}
}

TEST_F(Echo, NumbersArriveAsTheCameraPassesThem)
{
	auto big = bank.placed<Parameter<unsigned int, unsigned int>>("Value", 1, 0, IORole::None);
	// 0x80000000 does not fit a signed 32-bit integer, so it travels as 2147483648 - 4294967296 =
	// -2147483648. Taking it back into an unsigned int restores the same bits.
	big->set_scalar(0x80000000u, 0, 1);
	auto back = bank.placed<Parameter<unsigned int, unsigned int>>("ValueOut", 1, 0, IORole::None);
	HDevProcedureCall call = echo(*big, *back);
	EXPECT_EQ(call.GetOutputCtrlParamTuple("ValueOut"), HTuple(-2147483648LL)) << "a negative 32-bit integer";
	EXPECT_EQ(back->get_scalar(), 0x80000000u);

	auto wide = bank.placed<Parameter<int, int>>("Value", 1, 0, IORole::None);
	// A value too large for the receiving type keeps its low byte: 300 - 256 = 44. No range error
	// is raised.
	wide->set_scalar(300, 0, 1);
	auto byte = bank.placed<Parameter<unsigned char, unsigned char>>("ValueOut", 1, 0, IORole::None);
	echo(*wide, *byte);
	EXPECT_EQ(byte->get_scalar(), 44);

	// The raw value is 10 and the presented one 10 + 0.5 = 10.5. If the raw value travelled, the
	// double on the other side would read 10.
	LinearTransform t;
	t.FinalAddend = 0.5;
	auto scaled = bank.placed<Parameter<unsigned short, double>>("Value", t, 1, 0, IORole::None);
	scaled->set_scalar(10.5, 0, 1);
	auto real = bank.placed<Parameter<double, double>>("ValueOut", 1, 0, IORole::None);
	echo(*scaled, *real);
	EXPECT_EQ(real->get_scalar(), 10.5) << "presented values travel";
}

TEST_F(Echo, ArraysTakeWhatTheOutputHasAndThePresentedZeroForTheRest)
{
	auto two = bank.placed<Parameter<int, int>>("Value", 2, 0, IORole::None);
	two->set(std::vector<int>{1, 2}.data(), 0, 2);
	// This output parameter presents raw + 10, so storing subtracts 10: 1 becomes -9 and 2 becomes
	// -8. The two elements without an output value are treated as a presented 0 and become -10,
	// not a raw 0.
	LinearTransform shifted;
	shifted.FinalAddend = 10;
	auto four = bank.placed<Parameter<int, int>>("ValueOut", shifted, 4, 0, IORole::None);
	echo(*two, *four);
	std::vector<int> raw(4);
	four->get(raw.data(), 0, 4);
	EXPECT_EQ(raw, (std::vector<int>{-9, -8, -10, -10})) << "missing values store to_raw(0)";

	// In the opposite case, six values for four elements, the surplus at the end is dropped
	// without an error.
	auto six = bank.placed<Parameter<int, int>>("Value", 6, 0, IORole::None);
	six->set(std::vector<int>{1, 2, 3, 4, 5, 6}.data(), 0, 6);
	auto plain = bank.placed<Parameter<int, int>>("ValueOut", 4, 0, IORole::None);
	echo(*six, *plain);
	plain->get(raw.data(), 0, 4);
	EXPECT_EQ(raw, (std::vector<int>{1, 2, 3, 4}));

	// Receiving into zero elements succeeds even on a call that has not run, as there is nothing
	// to fill. Sending needs element 0 to exist, so the same parameter is refused there.
	auto empty = bank.placed<Parameter<int, int>>("ValueOut", 0, 0, IORole::None);
	HDevProcedureCall call = call_of("echo_control");
	EXPECT_TRUE(empty->get_param(call)) << "nothing to store";
	EXPECT_TRUE(throws_text<std::logic_error>([&] { empty->set_param(call); },
						   "Parameter::get(): start index out of bounds! (0 >= 0)"));
}

TEST_F(Echo, TextsTravelByLookupTable)
{
	// Each side uses a table of its own, and only the text passes between them. Raw 1 becomes "on"
	// and is stored as 3; raw 7 has no entry, goes out as an empty text and is stored as 0.
	auto in = bank.placed<Parameter<int, std::string>>("Value", LookupTable<int>{{1, "on"}}, 2, 0, IORole::None);
	in->set(std::vector<int>{1, 7}.data(), 0, 2);
	auto out = bank.placed<Parameter<short, std::string>>("ValueOut", LookupTable<short>{{3, "on"}}, 2, 0, IORole::None);
	// Starting both elements at 5 shows that the unknown text really overwrites its element with 0
	// instead of leaving it alone.
	out->set(std::vector<short>{5, 5}.data(), 0, 2);
	HDevProcedureCall call = echo(*in, *out);
	EXPECT_EQ(call.GetOutputCtrlParamTuple("ValueOut"), HTuple("on").Append(HTuple("")));
	std::vector<short> raw(2);
	out->get(raw.data(), 0, 2);
	EXPECT_EQ(raw, (std::vector<short>{3, 0})) << "an unknown text stores 0";
}

TEST_F(Echo, StringsTakeTheirPositionsOrTheLastElement)
{
	// Two texts of up to 9 characters take 10 bytes each, so "short" is padded with five zero
	// bytes before the second text starts.
	auto three = bank.placed<Parameter<char*, char*>>("Value", 0, 2, 9);
	three->set("short\0\0\0\0\0ninechars\0", 0, 2);
	// A parameter with a single element takes the last text of a longer output, not the first, and
	// cuts it to its 5 characters.
	auto one = bank.placed<Parameter<char*, char*>>("ValueOut", 0, 1, 5);
	echo(*three, *one);
	EXPECT_EQ(one->to_string(), "ninec") << "the last element, cut to the capacity";

	auto single = bank.placed<Parameter<char*, char*>>("Value", 0, 1, 4);
	single->set("new\0\0", 0, 1);
	// With several elements, each takes the text at its own position. Positions the output lacks
	// keep their old text, unlike number arrays, which are filled up with a presented 0.
	auto many = bank.placed<Parameter<char*, char*>>("ValueOut", 0, 3, 4);
	many->set("aaa\0\0bbb\0\0ccc\0\0", 0, 3);
	echo(*single, *many);
	EXPECT_EQ(many->to_string(), "[new, bbb, ccc]");
}

TEST_F(Echo, DictionariesPassTheirHandle)
{
	HostParameter<HDict> in("Value", Sample<HDict>::value(5));
	auto out = bank.placed<Parameter<HDict, HDict>>("ValueOut", 1, 0, IORole::None);
	echo(in, *out);
	// The handle itself is passed, so both parameters refer to one dictionary, and a change made
	// through either would be seen through the other.
	EXPECT_TRUE(out->get_scalar() == in.get_scalar()) << "the same dictionary";

	HDevProcedureCall call = call_of("echo_control");
	// With an empty name set_param returns without setting an input, so the call can still be
	// executed and its output is empty.
	HostParameter<HDict> unnamed("", HDict());
	EXPECT_NO_THROW(unnamed.set_param(call)) << "an unnamed dictionary is not passed";
	call.Execute();
	EXPECT_TRUE(out->get_param(call));
	// The parameter held the echoed dictionary until now. An empty output replaces it with a
	// usable dictionary without keys.
	EXPECT_EQ(out->get_scalar().GetDictParam("keys", HTuple()).Length(), 0) << "an empty output: empty dictionary";
}

// A host tuple takes every element of the output with its type, here an integer, a real and a
// string, where a block array takes as many as it has elements.
TEST_F(Echo, HostParametersTakeTheWholeOutput)
{
	HostParameter<HTuple> in("Value", HTuple(1).Append(HTuple(2.5)).Append(HTuple("x")));
	HostParameter<HTuple> out("ValueOut", HTuple());
	echo(in, out);
	EXPECT_EQ(out.get_scalar(), in.get_scalar());

	VFModels models = Sample<VFModels>::value(2);
	models.path = "/somewhere";
	HostParameter<VFModels> list("Value", models);
	HostParameter<VFModels> received("ValueOut", VFModels());
	// This pointer is taken before the call. get_param fills the list it points to rather than
	// swapping in another, so holders of the pointer see the new models.
	std::shared_ptr<VFModels> shared = received.value();
	echo(list, received);
	EXPECT_TRUE(Sample<VFModels>::same(received.get_scalar(), models));
	EXPECT_EQ(received.get_scalar().path, "");
	EXPECT_EQ(shared->items.size(), 3u) << "the held list takes the new items";

	HostParameter<camera_long> number("Value", -5);
	HostParameter<camera_long> number_out("ValueOut", 0);
	echo(number, number_out);
	EXPECT_EQ(number_out.get_scalar(), -5);
}

TEST_F(Echo, UnplacedOrUnnamedParametersAreRefusedOrSkipped)
{
	Parameter<int, int> unplaced("ValueOut", 1, 0, IORole::None);
	// The call has not run and need not: missing data is noticed first, so the exception is a
	// logic_error and not one from the engine.
	HDevProcedureCall call = call_of("echo_control");
	EXPECT_TRUE(throws_text<std::logic_error>([&] { unplaced.get_param(call); }, "Parameter not setup yet!"));
	Parameter<char*, char*> strings("ValueOut", 0, 1, 4);
	EXPECT_TRUE(throws_text<std::logic_error>([&] { strings.get_param(call); }, "Parameter not setup yet!"));
	Parameter<int, int> unplaced_in("Value", 1, 0, IORole::None);
	EXPECT_TRUE(throws_text<std::logic_error>([&] { unplaced_in.set_param(call); },
						   "Parameter::get(): Parameter not setup yet!"));

	// Only the sending side skips an empty name. On the way back it is passed on, and the engine
	// refuses it; the model parameter below behaves alike.
	auto unnamed = bank.placed<Parameter<int, int>>("", 1, 0, IORole::None);
	unnamed->set_param(call);
	call.Execute();
	EXPECT_EQ(call.GetOutputCtrlParamTuple("ValueOut").Length(), 0) << "the call was left untouched";
	EXPECT_THROW(unnamed->get_param(call), HDevEngineException) << "the empty name goes to the engine";
	ModelParameter<double> model("", 0, 3);
	model.set_param(call);
	EXPECT_THROW(model.get_param(call), HDevEngineException);

	auto image = bank.placed<Parameter<HImage, HImage>>("", 1, 0, IORole::None);
	EXPECT_THROW(image->set_param(call), HDevEngineException) << "images pass even an empty name";
}

TEST_F(Echo, RegionsOfInterestPassTheirFilledRegions)
{
	ROI polygon;
	// The corners span rows and columns 0 to 2, so the filled region has 3 x 3 = 9 pixels.
	// Converting the contour to a polygon object shows that this class, too, is turned into a
	// region before it is passed.
	HXLDCont square(HTuple(0.0).Append(HTuple(0.0)).Append(HTuple(2.0)).Append(HTuple(2.0)),
			HTuple(0.0).Append(HTuple(2.0)).Append(HTuple(2.0)).Append(HTuple(0.0)));
	polygon.insert_object(square.GenPolygonsXld("ramer", 0.1));
	polygon.name = "keep?";
	auto in = bank.placed<Parameter<ROI, ROI>>("Objects", 1, 0, IORole::None);
	in->set_scalar(polygon, 0, 1);
	HDevProcedureCall call = call_of("echo_objects");
	in->set_param(call);
	call.Execute();
	// Regions of interest travel as a vector with one object per entry, so vector length and area
	// are checked separately.
	HObjectVector passed = call.GetOutputIconicParamVector("ObjectsOut");
	ASSERT_EQ(passed.Length(), 1);
	EXPECT_EQ(passed[0].O().GetObjClass(), HTuple("region"));
	EXPECT_EQ(HRegion(passed[0].O()).Area(), HTuple(9));

	// The objects of the output replace those held before, and as only regions travel, the name
	// ends up empty.
	HostParameter<ROI> out("ObjectsOut", Sample<ROI>::value(1));
	EXPECT_TRUE(out.get_param(call));
	EXPECT_EQ(out.get_scalar().size(), 1u);
	EXPECT_EQ(out.get_scalar().name, "");

	HostParameter<ROI> host("Objects", ROI());
	auto block = bank.placed<Parameter<ROI, ROI>>("Objects", 1, 0, IORole::None);
	// Both kinds pass an empty vector here, although in a dictionary the host kind writes an empty
	// region instead. A fresh call per round keeps one round's input out of the next.
	for (Parametric* empty : std::initializer_list<Parametric*>{&host, block.get()}) {
		HDevProcedureCall c = call_of("echo_objects");
		empty->set_param(c);
		c.Execute();
		EXPECT_EQ(c.GetOutputIconicParamVector("ObjectsOut").Length(), 0) << "no objects: an empty vector";
	}

	HDevProcedureCall two = call_of("echo_objects");
	// The 1 is the vector's dimension, not its length. Assigning to entries 0 and 1 is what makes
	// it grow to two objects.
	HObjectVector regions(1);
	regions[0].O() = HRegion(0, 0, 1, 1);
	regions[1].O() = HRegion(5, 5, 5, 9);
	two.SetInputIconicParamVector("Objects", regions);
	two.Execute();
	auto received = bank.placed<Parameter<ROI, ROI>>("ObjectsOut", 1, 0, IORole::None);
	received->get_param(two);
	EXPECT_EQ(received->get_scalar().size(), 2u);
}

TEST_F(Echo, ModelValuesFollowTheOutputWithinTheirBounds)
{
	ModelParameter<camera_long> in("Value", 0, 9);
	// These bounds are checked against the number of output values: two pass, while four and none
	// are refused.
	ModelParameter<camera_long> out("ValueOut", 1, 3);
	camera_long values[] = {1, 2, 3, 4};
	in.set(values, 0, 2);
	echo(in, out);
	EXPECT_EQ(out.values(), (std::vector<camera_long>{1, 2}));

	in.set(values, 0, 4);
	// The call is made by hand because the exception has to arise inside the checked lambda; the
	// echo helper would let it escape.
	HDevProcedureCall call = call_of("echo_control");
	in.set_param(call);
	call.Execute();
	EXPECT_TRUE(throws_text<Cardinality>([&] { out.get_param(call); },
					      "Cardinality Error! expected >= 1 && <= 3but got 4"));
	EXPECT_EQ(out.values(), (std::vector<camera_long>{1, 2}));

	// Setting zero values empties the list, so the output is empty as well. With a minimum of 1
	// this is an error, and the earlier values stay; an empty dictionary entry would have cleared
	// them.
	in.set(values, 0, 0);
	HDevProcedureCall none = call_of("echo_control");
	in.set_param(none);
	none.Execute();
	EXPECT_TRUE(throws_text<Cardinality>([&] { out.get_param(none); },
					      "Cardinality Error! expected >= 1 && <= 3but got 0"));
	EXPECT_EQ(out.values(), (std::vector<camera_long>{1, 2})) << "an empty output keeps the models";

	ModelParameter<double> optional("ValueOut", 0, 5);
	// One value is put in first, so that the empty output, permitted by a minimum of 0, can be
	// seen to clear the list.
	optional.from_element(HTuple(1.5)[0]);
	EXPECT_TRUE(optional.get_param(none));
	EXPECT_TRUE(optional.values().empty());
}

TEST_F(Echo, FunctionDataParametersTakeTheModelListsOfAProcedure)
{
	auto widget = make_widget_data_param();
	auto data = make_vf_data_param();
	EXPECT_EQ(widget->name(), "SerializedWidgetDataOut");
	EXPECT_EQ(data->name(), "SerializedVisionFunctionDataOut");
	EXPECT_TRUE(widget->get_scalar().items.empty());
	EXPECT_EQ(data->get_scalar().path, "");
	// The factory must not hand out a shared list, or models received by one parameter would
	// appear in another.
	EXPECT_NE(make_vf_data_param()->value(), data->value()) << "each holds a list of its own";

	VFModels produced = Sample<VFModels>::value(1);
	std::shared_ptr<VFModels> held = data->value();
	HostParameter<VFModels> in("Value", produced);
	HDevProcedureCall call = call_of("echo_control");
	in.set_param(call);
	call.Execute();
	// The parameter's own name is not an output of echo_control, so the tuple is handed over
	// directly. The list obtained before the call must receive the models in place.
	data->halcon_container(nullptr, call.GetOutputCtrlParamTuple("ValueOut"), 1);
	EXPECT_TRUE(Sample<VFModels>::same(*held, produced)) << "the held list takes the procedure's models";
}

// The generic-parameter form: names and first values appended to two
// tuples, handed back element by element.
TEST_F(Echo, GenericParametersGoAsTuplesAndComeBackByElement)
{
	auto number = bank.placed<Parameter<unsigned char, double>>("MinGrey", 1, 0, IORole::None);
	number->set_scalar(40.0, 0, 1);
	// Two texts of up to 7 characters take 8 bytes each. Both are appended to the values, not just
	// the first.
	auto text = bank.placed<Parameter<char*, char*>>("Mode", 0, 2, 7);
	text->set("fast\0\0\0\0slow\0\0\0\0", 0, 2);
	HostParameter<HTuple> tuple("Limits", HTuple(1).Append(HTuple(2)));
	HostParameter<HImage> image("Picture", HImage("byte", 4, 3));

	HTuple names, values;
	// The order fixes the positions read back below: texts at 0 and 1, number at 2, tuple at 3 and
	// 4, image at 5. Each parameter adds one name but may add several values, so the two tuples
	// differ in length: four names, six values.
	for (Parametric* p : std::initializer_list<Parametric*>{text.get(), number.get(), &tuple, &image}) {
		names.Append(HTuple(p->name().c_str()));
		p->append_to(values);
	}
	EXPECT_EQ(values.Length(), 1 + 2 + 2 + 1);
	HDevProcedureCall call = call_of("echo_generic");
	call.SetInputCtrlParamTuple("GenParamNames", names);
	call.SetInputCtrlParamTuple("GenParamValues", values);
	call.Execute();
	const HTuple back = call.GetOutputCtrlParamTuple("GenParamValuesOut");
	// Both slots are zeroed first, so the texts checked below must come from the call.
	text->set("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 0, 2);
	// The element's index in the tuple selects the slot to write. That fits here because the texts
	// were appended first, so indices 0 and 1 are also their positions within the parameter.
	text->from_element(back[0]);
	text->from_element(back[1]);
	EXPECT_EQ(text->to_string(), "[fast, slow]") << "strings by their position in the tuple";
	number->set_scalar(0.0, 0, 1);
	number->from_element(back[2]);
	EXPECT_EQ(number->get_scalar(), 40.0);
	// A single element replaces the whole host tuple: it held two values and now holds the one at
	// index 3.
	tuple.from_element(back[3]);
	EXPECT_EQ(tuple.get_scalar(), HTuple(1));
	HostParameter<HImage> received("Picture", HImage());
	received.from_element(back[5]);
	EXPECT_TRUE(Sample<HImage>::same(received.get_scalar(), HImage("byte", 4, 3)));
}

} // namespace
