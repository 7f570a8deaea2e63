// Parameter values in JSON documents: what every kind writes, what it reads
// back, and how malformed documents are refused without changing anything.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bad_json.h"
#include "cardinality.h"
#include "halcon_value_json.h"
#include "host_parameter.h"
#include "model_parameter.h"
#include "parameter_test_support.h"
#include "stored_types_list.h"
#include "throws_text.h"

using namespace HalconCpp;
using nlohmann::json;

namespace {

// Appends to a fresh null value, so the result is an array with one object and the tests look
// values up under [0].
json written(const Parametric& p)
{
	json out;
	p.to_json(out);
	return out;
}

// The JSON library's type error with its id.
template <class F>
int json_error_id(F f)
{
	// Only the library's type errors are turned into a number; 0 means that nothing was thrown,
	// and an exception of another class passes through and fails the test. The ids met here are
	// 302 (value of the wrong type), 305 (indexing a value that has no such access) and 308
	// (appending to something that is not an array).
	try {
		f();
	} catch (const json::type_error& e) {
		return e.id;
	}
	return 0;
}

// Each test gets its own bank, so parameters placed by one test never move the offsets of another.
class ParameterJson : public ::testing::Test {
protected:
	// Reads all elements in the stored type T, past any lookup or scaling, so a test can tell what
	// lies in the block from what get_scalar() makes of it.
	template <class T, class P>
	std::vector<T> raw(const P& p)
	{
		std::vector<T> v(p.count());
		p.get(v.data(), 0, v.size());
		return v;
	}

	TestBank bank{"b", 1024};
};

TEST_F(ParameterJson, NumbersAreWrittenAndReadAsStored)
{
	auto lookup = bank.placed<Parameter<unsigned char, std::string>>("p", LookupTable<unsigned char>{{3, "three"}}, 1, 0,
								     IORole::None);
	// Set through the text, but the document carries the stored key: "three" is written as 3.
	lookup->set_scalar("three", 0, 1);
	EXPECT_EQ(written(*lookup), json::parse(R"([{"p": 3}])"));
	// Comparing JSON numbers ignores whether they are signed, so the equality above would also
	// hold for a signed 3; the type has to be checked separately.
	EXPECT_EQ(written(*lookup)[0]["p"].type(), json::value_t::number_unsigned);
	lookup->from_json({{"p", 3}});
	EXPECT_EQ(lookup->get_scalar(), "three");
	// Even a text from the lookup table is refused, since reading expects the stored number and
	// does not search the table.
	EXPECT_EQ(json_error_id([&] { lookup->from_json({{"p", "three"}}); }), 302);

	LinearTransform half;
	half.Multiplicand = 0.5;
	auto scaled = bank.placed<Parameter<unsigned char, double>>("q", half, 1, 0, IORole::None);
	// With a factor of 0.5 the value 10.0 is stored as 10 / 0.5 = 20, and 20 is what the document
	// shows.
	scaled->set_scalar(10.0, 0, 1);
	EXPECT_EQ(written(*scaled), json::parse(R"([{"q": 20}])")) << "the stored byte, not the double";
	// The number is taken as the stored value and cut to 2; had it gone through the scaling, 2.9 /
	// 0.5 would have stored 5.
	scaled->from_json({{"q", 2.9}});
	EXPECT_EQ(raw<unsigned char>(*scaled)[0], 2);

	auto signed_int = bank.placed<Parameter<int, double>>("s", 1, 0, IORole::None);
	signed_int->from_json({{"s", -5}});
	EXPECT_EQ(written(*signed_int)[0]["s"].type(), json::value_t::number_integer);
}

TEST_F(ParameterJson, ElementsConvertAsTheCameraDoes)
{
	// A refused value throws error 302, an ignored one returns normally; both leave the element as
	// it was.
	enum Outcome { stored, refused, ignored };
	struct Case {
		json value;
		int as_u8, as_i16;
		Outcome outcome;
	};
	// Integers keep their low bits: 300 - 256 = 44, and 70000 leaves 112 in eight bits and 70000 -
	// 65536 = 4464 in sixteen. Fractions are cut towards zero. The results for -2.9 and 1e12 fit a
	// clamp to 32 bits before the low bits are taken: -2.9 becomes 0 as unsigned, and 1e12 becomes
	// a maximum whose low bits are all ones, hence 255 and -1.
	const Case cases[] = {
		{300, 44, 300, stored},
		{-1, 255, -1, stored},
		{70000, 112, 4464, stored},
		{2.9, 2, 2, stored},
		{-2.9, 0, -2, stored},
		{1e12, 255, -1, stored},
		{true, 1, 1, stored},
		{false, 0, 0, stored},
		{"7", 9, 9, refused},
		{json::object({{"x", 1}}), 9, 9, refused},
		{nullptr, 9, 9, ignored},	// JSON size 0
		{json::array(), 9, 9, ignored},
	};
	auto u8 = bank.placed<Parameter<unsigned char, unsigned char>>("a", 1, 0, IORole::None);
	auto i16 = bank.placed<Parameter<short, short>>("b", 1, 0, IORole::None);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.value.dump());
		// Both elements restart at 9, a value no stored case yields, so a 9 afterwards proves that
		// nothing was written and is not left over from the case before.
		u8->set_scalar(9, 0, 1);
		i16->set_scalar(9, 0, 1);
		if (c.outcome == refused) {
			EXPECT_EQ(json_error_id([&] { u8->from_json({{"a", c.value}}); }), 302);
			EXPECT_EQ(json_error_id([&] { i16->from_json({{"b", c.value}}); }), 302);
		} else {
			u8->from_json({{"a", c.value}});
			i16->from_json({{"b", c.value}});
		}
		EXPECT_EQ(raw<unsigned char>(*u8)[0], c.as_u8);
		EXPECT_EQ(raw<short>(*i16)[0], c.as_i16);
	}
	auto real = bank.placed<Parameter<double, double>>("d", 1, 0, IORole::None);
	// An integer is accepted for a double, but true is not, although the integer parameters above
	// store it as 1.
	real->from_json({{"d", 3}});
	EXPECT_EQ(raw<double>(*real)[0], 3.0);
	EXPECT_EQ(json_error_id([&] { real->from_json({{"d", true}}); }), 302) << "a double refuses booleans";
}

TEST_F(ParameterJson, ArraysMustMatchTheCount)
{
	auto four = bank.placed<Parameter<int, int>>("p", 4, 0, IORole::None);
	four->set(std::vector<int>{1, 2, 3, 4}.data(), 0, 4);
	EXPECT_EQ(written(*four), json::parse(R"([{"p": [1, 2, 3, 4]}])"));
	// A wrong size raises no error: the call returns and the old four values stay.
	four->from_json(json::parse(R"({"p": [5, 6, 7]})"));
	EXPECT_EQ(raw<int>(*four), (std::vector<int>{1, 2, 3, 4})) << "another size is ignored";
	four->from_json(json::parse(R"({"p": [5, 6, 7, 8]})"));
	EXPECT_EQ(raw<int>(*four), (std::vector<int>{5, 6, 7, 8}));
	// The size fits and three elements are readable, so only the last one fails; the check below
	// shows that the first three were not stored ahead of it.
	EXPECT_EQ(json_error_id([&] { four->from_json(json::parse(R"({"p": [5, 6, 7, "x"]})")); }), 302);
	EXPECT_EQ(raw<int>(*four), (std::vector<int>{5, 6, 7, 8})) << "nothing stored unless all are read";
	// An object with four members has size 4 and so gets past the count; it fails only when its
	// elements are fetched by position, hence 305 and not 302.
	EXPECT_EQ(json_error_id([&] { four->from_json(json::parse(R"({"p": {"a":1,"b":2,"c":3,"d":4}})")); }), 305);

	auto one = bank.placed<Parameter<int, int>>("q", 1, 0, IORole::None);
	// A parameter with one element is read as a bare value, so an array is the wrong type even
	// when it holds exactly one number.
	EXPECT_EQ(json_error_id([&] { one->from_json(json::parse(R"({"q": [7]})")); }), 302);
	// One member under a foreign name has the right shape and is skipped without an error, so the
	// element stays 0.
	one->from_json(json::parse(R"({"other": 7})"));
	EXPECT_EQ(raw<int>(*one)[0], 0);
}

TEST_F(ParameterJson, DocumentsOfAnotherShapeAreRefusedWithTheirText)
{
	auto p = bank.placed<Parameter<int, int>>("p", 1, 0, IORole::None);
	// Each document is paired with the whole message, which repeats it in compact form. Members
	// come out sorted by the bytes of their names, so "b" precedes "ä", whose first byte is 0xc3,
	// and the text stays UTF-8 instead of being escaped.
	const std::pair<const char*, const char*> cases[] = {
		{R"({"p": 1, "q": 2})", R"(invalid js: {"p":1,"q":2})"},
		{"[]", "invalid js: []"},
		{"{}", "invalid js: {}"},
		{"5", "invalid js: 5"},
		{R"({"ä": 1, "b": 2})", "invalid js: {\"b\":2,\"\xc3\xa4\":1}"},
	};
	for (const auto& [doc, text] : cases) {
		SCOPED_TRACE(doc);
		EXPECT_TRUE(throws_text<std::runtime_error>([&] { p->from_json(json::parse(doc)); }, text));
		// This parameter is never placed, yet the complaint is about the document: the shape is
		// checked before the placement.
		Parameter<char*, char*> s("p", 0, 1, 4);
		EXPECT_TRUE(throws_text<std::runtime_error>([&] { s.from_json(json::parse(doc)); }, text));
		HostParameter<camera_long> h("p", 1);
		EXPECT_TRUE(throws_text<std::runtime_error>([&] { h.from_json(json::parse(doc)); }, text));
	}
}

TEST_F(ParameterJson, UnplacedParametersWriteNullAndRefuseToRead)
{
	Parameter<int, int> p("p", 2, 0, IORole::None);
	EXPECT_EQ(written(p), json::parse(R"([{"p": null}])"));
	// The array has the right size, so reading gets as far as storing, and there the missing block
	// is reported.
	EXPECT_TRUE(throws_text<std::logic_error>([&] { p.from_json(json::parse(R"({"p": [1, 2]})")); },
						   "Parameter::set(): Parameter not setup yet!"));
	Parameter<char*, char*> s("s", 0, 1, 4);
	EXPECT_EQ(written(s), json::parse(R"([{"s": null}])"));
	EXPECT_TRUE(throws_text<std::logic_error>([&] { s.from_json(json::parse(R"({"s": "ab"})")); },
						   "Parameter not setup yet!"));

	// A placed parameter without elements writes an empty array, which keeps it distinct from the
	// null of an unplaced one.
	auto empty = bank.placed<Parameter<int, int>>("e", 0, 0, IORole::None);
	EXPECT_EQ(written(*empty), json::parse(R"([{"e": []}])")) << "no element to write";
	// No expectation is needed: an exception here would fail the test.
	empty->from_json(json::parse(R"({"e": []})"));
}

TEST_F(ParameterJson, StringsAreCheckedAgainstTheirCapacity)
{
	auto s = bank.placed<Parameter<char*, char*>>("s", 0, 2, 8);
	// Eight characters fill the capacity of 8 exactly, so the end of the text does not count
	// against it.
	s->from_json(json::parse(R"({"s": ["12345678", "x"]})"));
	EXPECT_EQ(s->to_string(), "[12345678, x]");
	EXPECT_EQ(written(*s), json::parse(R"([{"s": ["12345678", "x"]}])"));
	// The first string would fit and the second is one too long; the whole array is refused, so
	// "ok" must not show up afterwards.
	EXPECT_TRUE(throws_text<std::runtime_error>(
		[&] { s->from_json(json::parse(R"({"s": ["ok", "123456789"]})")); },
		"invalid js string setting; string is 9, yet allowed are at most 8"));
	EXPECT_EQ(s->to_string(), "[12345678, x]") << "nothing written before every string is checked";
	EXPECT_EQ(json_error_id([&] { s->from_json(json::parse(R"({"s": ["a", 1]})")); }), 302);

	// A single text travels as a bare string and not as an array of one.
	auto one = bank.placed<Parameter<char*, char*>>("o", 0, 1, 3);
	one->from_json(json::parse(R"({"o": "abc"})"));
	EXPECT_EQ(written(*one), json::parse(R"([{"o": "abc"}])"));
}

TEST_F(ParameterJson, HalconValuesWriteTheirFormsAndReadWhatTheyCan)
{
	HostParameter<HTuple> tuple("p", HTuple(1).Append(HTuple(2)).Append(HTuple(3)));
	EXPECT_EQ(written(tuple), json::parse(R"([{"p": [1, 2, 3]}])"));
	// The tuple's own output cannot be read back: a host parameter counts as one element, and an
	// array of three does not match that.
	tuple.from_json(json::parse(R"({"p": [1, 2, 3]})"));
	EXPECT_EQ(tuple.get_scalar().Length(), 3) << "size 3 is not the count 1: ignored";
	// Holding the old value shows how reading works: it installs a new object instead of changing
	// the shared one, so whoever still holds the earlier pointer keeps seeing three elements.
	std::shared_ptr<HTuple> before = tuple.value();
	tuple.from_json(json::parse(R"({"p": 5})"));
	EXPECT_EQ(tuple.get_scalar(), HTuple(5));
	EXPECT_EQ(before->Length(), 3) << "a new value is installed";

	HostParameter<HImage> image("p", HImage("byte", 2, 2));
	EXPECT_EQ(written(image), json::parse(R"([{"p": "<HImage>"}])"));
	// A number has size 1 and is therefore accepted, but it cannot describe an image, so the 2 x 2
	// image is replaced by an empty one.
	image.from_json(json::parse(R"({"p": 17})"));
	EXPECT_EQ(image.get_scalar().CountObj(), 0) << "images are not read from JSON";

	HostParameter<VFModels> models("p", Sample<VFModels>::value(1));
	EXPECT_EQ(written(models), json::parse(R"([{"p": null}])"));
	// The written null does not clear the list: its size 0 differs from the count 1, so it is
	// ignored. The 0 further down has size 1, is read, and leaves an empty list.
	models.from_json(json::parse(R"({"p": null})"));
	EXPECT_EQ(models.get_scalar().items.size(), 2u) << "null has size 0";
	models.from_json(json::parse(R"({"p": 0})"));
	EXPECT_TRUE(models.get_scalar().items.empty());

	HDict dict;
	dict.SetDictTuple("k", HTuple("v"));
	HostParameter<HDict> d("p", dict);
	EXPECT_EQ(written(d), json::parse(R"([{"p": {"k": "v"}}])"));

	// This value lives in the block, so the parameter must be added and placed before it can be
	// read into.
	auto s = std::make_shared<Parameter<HString, HString>>("s", 1, 0, IORole::None);
	bank.add(s);
	bank.place();
	s->from_json(json::parse(R"({"s": "text"})"));
	EXPECT_EQ(written(*s), json::parse(R"([{"s": "text"}])"));
	EXPECT_EQ(json_error_id([&] { s->from_json(json::parse(R"({"s": 5})")); }), 302);
}

TEST(HalconValueJson, StringsAreTheirTextAndImagesAMarker)
{
	// The 5 must vanish: both functions replace what the target held. Quotes are kept as they are,
	// since escaping belongs to printing the document.
	json j = 5;
	hstring_to_json(j, HString("a \"b\""));
	EXPECT_EQ(j, json("a \"b\""));
	himage_to_json(j);
	EXPECT_EQ(j, json("<HImage>"));
}

TEST_F(ParameterJson, RegionsOfInterestTravelAsRegionLists)
{
	auto roi = bank.placed<Parameter<ROI, ROI>>("r", 1, 0, IORole::None);
	roi->set_scalar(Sample<ROI>::value(2), 0, 1);
	const json doc = written(*roi);
	ASSERT_EQ(doc[0]["r"].size(), 1u);
	// The same name as the source, so the written object can be read as it stands.
	auto back = bank.placed<Parameter<ROI, ROI>>("r", 1, 0, IORole::None);
	back->from_json(doc[0]);
	EXPECT_TRUE(Sample<ROI>::same(back->get_scalar(), Sample<ROI>::value(2)));
	EXPECT_EQ(written(HostParameter<ROI>("h", ROI())), json::parse(R"([{"h": []}])"));
	// The object has one member and so matches the count, but it is no region list; the error
	// leaves the region read before in place.
	EXPECT_THROW(back->from_json(json::parse(R"({"r": {"x": 1}})")), BadJSON);
	EXPECT_TRUE(Sample<ROI>::same(back->get_scalar(), Sample<ROI>::value(2)));
}

TEST_F(ParameterJson, ModelValuesAreOneValueOrAnArray)
{
	// With bounds from 0 to 5, the number of values decides the form: none gives an empty array,
	// one a bare value, several an array.
	ModelParameter<camera_long> m("p", 0, 5);
	EXPECT_EQ(written(m), json::parse(R"([{"p": []}])"));
	m.from_json(json::parse(R"({"p": 9})"));
	EXPECT_EQ(written(m), json::parse(R"([{"p": 9}])"));
	m.from_json(json::parse(R"({"p": [9, 4]})"));
	EXPECT_EQ(written(m), json::parse(R"([{"p": [9, 4]}])"));
	m.from_json(json::parse(R"({"p": [1, 2], "other": 3})")) ;
	EXPECT_EQ(m.values(), (std::vector<camera_long>{1, 2})) << "no one-member rule for models";
	// An empty array clears the values only because the lower bound is 0.
	m.from_json(json::parse(R"({"p": []})"));
	EXPECT_TRUE(m.values().empty());

	ModelParameter<HString> texts("t", 1, 2);
	texts.from_json(json::parse(R"({"t": ["a", "b"]})"));
	EXPECT_EQ(written(texts), json::parse(R"([{"t": ["a", "b"]}])"));
}

// A malformed document never empties the models: the values change only
// when the whole document was read.
TEST_F(ParameterJson, ModelDocumentsOutsideTheBoundsOrMalformedChangeNothing)
{
	// At least 2 and at most 5 values are allowed; a bare value counts as one and so falls short.
	ModelParameter<camera_long> m("p", 2, 5);
	camera_long kept[] = {7, 8};
	m.set(kept, 0, 2);
	EXPECT_TRUE(throws_text<Cardinality>([&] { m.from_json(json::parse(R"({"p": 3})")); },
					      "Cardinality Error! expected >= 2 && <= 5but got 1"));
	EXPECT_TRUE(throws_text<Cardinality>([&] { m.from_json(json::parse(R"({"p": [1,2,3,4,5,6]})")); },
					      "Cardinality Error! expected >= 2 && <= 5but got 6"));
	// Two elements satisfy the bounds, so the failure comes from converting "x", after the 1 was
	// already readable; 7 and 8 still have to survive it.
	EXPECT_EQ(json_error_id([&] { m.from_json(json::parse(R"({"p": [1, "x"]})")); }), 302);
	EXPECT_EQ(m.values(), (std::vector<camera_long>{7, 8}));

	// The lower bound of 0 matters here: if an absent member were taken as an empty list, it would
	// be within bounds and would wipe the values without an error.
	ModelParameter<camera_long> optional("p", 0, 5);
	optional.set(kept, 0, 2);
	EXPECT_EQ(json_error_id([&] { optional.from_json(json::parse(R"({"other": 1})")); }), 302)
		<< "the absent member reads as null";
	// An array cannot be searched by member name, hence 305.
	EXPECT_EQ(json_error_id([&] { optional.from_json(json::parse("[1]")); }), 305);
	EXPECT_EQ(optional.values(), (std::vector<camera_long>{7, 8}));
	ModelParameter<double> reals("r", 0, 5);
	EXPECT_EQ(json_error_id([&] { reals.from_json(json::parse(R"({"r": [true]})")); }), 302);
}

TEST_F(ParameterJson, DocumentsGrowAsArraysOfOneMemberObjects)
{
	auto p = bank.placed<Parameter<int, int>>("p", 1, 0, IORole::None);
	HostParameter<camera_long> h("h", 2);
	json doc;
	// Both calls append to the same document, so the objects stand in the order of the calls.
	json* out = &doc;
	p->apply_to_json(out);
	h.apply_to_json(out);
	EXPECT_EQ(doc, json::parse(R"([{"p": 0}, {"h": 2}])"));

	json object = {{"x", 1}};
	// Appending turns a null into an array but never an object; that fails with 308 and leaves the
	// object untouched.
	EXPECT_EQ(json_error_id([&] { p->to_json(object); }), 308);
	EXPECT_EQ(object, json({{"x", 1}}));

	const json in = {{"h", 5}};
	const json* from = &in;
	h.apply_from_json(from);
	EXPECT_EQ(h.get_scalar(), 5);
}

} // namespace
