/*
 * Builds lists of HALCON objects, from regions and contours directly or from JSON entries, and
 * checks what the list gives back as JSON, text or regions. Each entry is a tuple of objects of
 * one kind: from_json() appends one entry and to_json() returns the array of all of them, so a
 * list is read back entry by entry. HALCON works in rows and columns while the JSON has y and x,
 * and the helpers at the top translate between run lists and regions so that areas can be compared
 * exactly. A refused entry must leave the list as it was.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "bad_json.h"
#include "iconic.h"

using namespace HalconCpp;
using json = nlohmann::json;

namespace {

using Runs = std::vector<std::array<Hlong, 3>>;

// Each run is row, first column, last column, with both ends belonging to the region: {3, 1, 4}
// covers four pixels.
Runs runs_of(const HRegion& r)
{
	HTuple row, cb, ce;
	r.GetRegionRuns(&row, &cb, &ce);
	Runs out;
	for (Hlong i = 0; i < row.Length(); i++)
		out.push_back({row[i].L(), cb[i].L(), ce[i].L()});
	return out;
}

HRegion region_of(const Runs& runs)
{
	HTuple row, cb, ce;
	for (const auto& r : runs) {
		row.Append(r[0]);
		cb.Append(r[1]);
		ce.Append(r[2]);
	}
	HRegion region;
	region.GenRegionRuns(row, cb, ce);
	return region;
}

// Goes round the corners from (r1, c1) and repeats the first point to close the outline, so a
// contour has 5 points; the counting test relies on that number.
HXLDCont square_contour(double r1, double c1, double r2, double c2)
{
	HTuple rows, cols;
	rows.Append(r1).Append(r1).Append(r2).Append(r2).Append(r1);
	cols.Append(c1).Append(c2).Append(c2).Append(c1).Append(c1);
	return HXLDCont(rows, cols);
}

std::string text_of(const Iconic& i)
{
	std::ostringstream os;
	os << i;
	return os.str();
}

// Leaves out type and operation, which the tests add where they need them. The lists are not
// checked for equal length, because the refusal of unequal ones is tested as well.
json rle(std::vector<int> y, std::vector<int> x1, std::vector<int> x2)
{
	return json{{"format", "region_rle"}, {"y", y}, {"x1", x1}, {"x2", x2}};
}

} // namespace

TEST(Iconic, RegionIsWrittenAsRunsWithSortedKeys)
{
	// Both runs lie in row 3, so that row number appears twice in y: the three lists always have
	// one value per run.
	Iconic i(region_of({{3, 1, 4}, {3, 8, 9}}));
	EXPECT_EQ(i.to_json().dump(),
		  R"([[{"format":"region_rle","type":"region","x1":[1,8],"x2":[4,9],"y":[3,3]}]])");
	json assigned = i; // the JSON assignment hook
	EXPECT_EQ(assigned, i.to_json());
}

TEST(Iconic, EntriesOfEveryKindReadBackAsWritten)
{
	Iconic written;
	// ConcatObj joins two regions into one object tuple, which makes one entry with two objects
	// and not two entries.
	written.insert_object(region_of({{0, 0, 5}, {1, 2, 3}}).ConcatObj(region_of({{7, 7, 7}})));
	written.insert_object(square_contour(1.5, 2, 10, 12.25));
	written.insert_object(square_contour(0, 0, 4, 4).GenPolygonsXld("ramer", 0.1));

	Iconic read;
	// The outer array is taken apart here because from_json() takes a single entry and appends it.
	for (const json& entry : written.to_json())
		read.from_json(entry);
	ASSERT_EQ(read.size(), 3u);
	EXPECT_EQ(read.to_json(), written.to_json());
	EXPECT_EQ(read.objects()[0].CountObj(), 2);
	EXPECT_EQ(read.objects()[1].GetObjClass(), HTuple("xld_cont"));
	EXPECT_EQ(read.objects()[2].GetObjClass(), HTuple("xld_poly"));
}

TEST(Iconic, ElementWithoutTypeOrFormatIsARegionOfPoints)
{
	Iconic i;
	i.from_json(json::array({json{{"x", {4, 5, 9}}, {"y", {2, 2, 3}}}}));
	ASSERT_EQ(i.size(), 1u);
	// The points are (x 4, y 2), (5, 2) and (9, 3). The first two are neighbours in row 2 and
	// merge into one run from 4 to 5.
	EXPECT_EQ(runs_of(HRegion(i.objects()[0])), (Runs{{2, 4, 5}, {3, 9, 9}}));
}

TEST(Iconic, ElementsAreConvertedFromTheirFormatToTheirType)
{
	Iconic i;
	// The format says how the coordinates are read, here as the four runs of a 4 x 4 square, and
	// the type says what object is made of them.
	json e = rle({0, 1, 2, 3}, {0, 0, 0, 0}, {3, 3, 3, 3});
	e["type"] = "xld_cont";
	i.from_json(json::array({e}));
	ASSERT_EQ(i.size(), 1u);
	EXPECT_EQ(i.objects()[0].GetObjClass(), HTuple("xld_cont"));
	// The contour follows the border of the square; filled it is the square.
	EXPECT_EQ(runs_of(i.region(0, "filled")), (Runs{{0, 0, 3}, {1, 0, 3}, {2, 0, 3}, {3, 0, 3}}));
}

TEST(Iconic, AddAndRemoveBuildOneArea)
{
	Iconic i;
	// An operation acts on the object built so far instead of adding another: 0..9 without 3..5
	// leaves 0..2 and 6..9 in one region.
	json remove = rle({0}, {3}, {5});
	remove["operation"] = "remove";
	json first = rle({0}, {0}, {9});
	first["type"] = "region";
	i.from_json(json::array({first, remove}));
	ASSERT_EQ(i.size(), 1u);
	// Two parts are fine in a list of regions.
	EXPECT_EQ(runs_of(HRegion(i.objects()[0])), (Runs{{0, 0, 2}, {0, 6, 9}}));

	json add = rle({1}, {0}, {1});
	add["operation"] = "add";
	Iconic j;
	// The first element has no operation and starts the object; the second adds row 1 to it,
	// giving one region of two runs.
	j.from_json(json::array({rle({0}, {0}, {1}), add}));
	EXPECT_EQ(runs_of(HRegion(j.objects()[0])), (Runs{{0, 0, 1}, {1, 0, 1}}));
}

TEST(Iconic, RemoveFirstLeavesTheEmptyPlainEntry)
{
	// There is nothing yet to remove from, and the entry is still appended, with no objects in it.
	// Its written form is therefore [[]], whose inner [] is refused when read because it does not
	// tell the kind of its objects.
	Iconic i;
	json remove = rle({0}, {3}, {5});
	remove["operation"] = "remove";
	i.from_json(json::array({remove}));
	ASSERT_EQ(i.size(), 1u);
	EXPECT_EQ(i.objects()[0].CountObj(), 0);
	EXPECT_EQ(i.to_json(), json::parse("[[]]"));
	// An entry without objects does not read back.
	EXPECT_THROW(i.from_json(json::array()), std::runtime_error);
}

TEST(Iconic, SplittingAContourAreaIsRefusedWithTheOperandsNamed)
{
	json cont = json{{"type", "xld_cont"}, {"format", "xld_cont"},
			 {"x", {0.0, 9.0, 9.0, 0.0, 0.0}}, {"y", {0.0, 0.0, 4.0, 4.0, 0.0}}};
	// Columns 4 and 5 are cut out over the full height of a contour spanning columns 0 to 9. That
	// leaves two separate pieces, which one contour cannot describe.
	json cut = rle({0, 1, 2, 3, 4}, {4, 4, 4, 4, 4}, {5, 5, 5, 5, 5});
	cut["operation"] = "remove";
	Iconic i;
	try {
		i.from_json(json::array({cont, cut}));
		FAIL() << "accepted";
	} catch (const Iconic::EmptyIntersection& e) {
		// The operands are printed without details, so the text gives their number but leaves the
		// brackets empty.
		EXPECT_STREQ(e.what(), "#{Iconic - with 1 objects: []} 'remove'(#{Iconic - with 1 objects: []}) "
				       "results in #{Iconic - with 1 objects: []} which has multiple "
				       "disparate surfaces or a hole.");
	}
	EXPECT_TRUE(i.empty());

	// The same cut in a list of regions is accepted.
	json region = rle({0, 1, 2, 3, 4}, {0, 0, 0, 0, 0}, {9, 9, 9, 9, 9});
	// Uses the list that has just refused an entry, which shows that it is still usable
	// afterwards.
	i.from_json(json::array({region, cut}));
	EXPECT_EQ(i.size(), 1u);
}

TEST(Iconic, MalformedEntriesAreRefusedAndLeaveTheListUnchanged)
{
	const json good = rle({0}, {0}, {1});
	json bad_op = rle({0}, {0}, {1});
	bad_op["operation"] = "xor";
	json op_number = rle({0}, {0}, {1});
	op_number["operation"] = 1;

	struct Case {
		const char* name;
		json entry;
		std::string text; // empty: only the type is checked
		enum { Runtime, Bad, Range, Type } kind;
	};
	// Several entries put a good element before the bad one, so a reader that stored elements as
	// it went would be caught. The last cases go just past a limit or mix kinds: row -131073 is
	// one below the lowest accepted coordinate, and the run from 5 to 1 is refused because it ends
	// before it starts.
	const Case cases[] = {
		{"outer", json::object(), "bad representation of an iconic object tuple (outer)", Case::Runtime},
		{"empty", json::array(),
		 "bad (empty) representation of an iconic object tuple (type impossible to know)", Case::Runtime},
		{"inner", json::array({good, 3}), "bad representation of an iconic object tuple (inner)",
		 Case::Runtime},
		{"operation", json::array({good, bad_op}), "unknown operation 'xor'", Case::Runtime},
		{"operation_type", json::array({good, op_number}), "", Case::Type},
		{"kind", json::array({json{{"type", "circle"}}}), "map::at", Case::Range},
		{"format", json::array({json{{"format", "png"}}}), "map::at", Case::Range},
		{"type_not_text", json::array({json{{"type", 5}}}), "", Case::Type},
		{"missing_x2", json::array({json{{"format", "region_rle"}, {"y", {0}}, {"x1", {0}}}}), "",
		 Case::Bad},
		{"lengths", json::array({rle({0, 1}, {0}, {1, 2})}), "", Case::Bad},
		{"points_lengths", json::array({json{{"x", {1, 2}}, {"y", {1}}}}), "", Case::Bad},
		{"not_array", json::array({json{{"x", 1}, {"y", {1}}}}), "", Case::Type},
		{"not_number", json::array({json{{"x", {"a"}}, {"y", {1}}}}), "", Case::Type},
		{"halcon", json::array({rle({0}, {5}, {1})}), "", Case::Bad},
		{"far", json::array({rle({0}, {0}, {2000000000})}), "", Case::Bad},
		{"far_contour", json::array({json{{"type", "xld_cont"}, {"format", "xld_cont"},
						  {"x", {0.0, 1.0, 0.0}}, {"y", {0.0, 200000.0, 0.0}}}}),
		 "coordinate 200000.000000 outside -131072..131072", Case::Bad},
		{"far_row", json::array({rle({-131073}, {0}, {1})}), "coordinate -131073 outside -131072..131072",
		 Case::Bad},
		// Plain elements of another kind than the list's would make an
		// entry that no region or writer takes.
		{"contour_in_regions",
		 json::array({good, json{{"type", "xld_cont"}, {"x", {0.5}}, {"y", {7}}}}), "", Case::Bad},
		{"region_in_contours",
		 json::array({json{{"type", "xld_cont"}, {"x", {0.5, 3.0}}, {"y", {7, 9}}}, good}), "",
		 Case::Bad},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// Starts with one region so that both an added entry and a cleared list would change the
		// size.
		Iconic i(region_of({{1, 1, 1}}));
		// The handler that is reached tells the kind of the exception, which is then compared with
		// the expected one. BadJSON comes first so that it is recognised as itself even if a later
		// handler could take it too.
		try {
			i.from_json(c.entry);
			ADD_FAILURE() << "accepted";
		} catch (const BadJSON& e) {
			EXPECT_EQ(c.kind, Case::Bad) << e.what();
		} catch (const nlohmann::json::type_error& e) {
			EXPECT_EQ(c.kind, Case::Type) << e.what();
			EXPECT_EQ(e.id, 302);
		} catch (const std::out_of_range& e) {
			EXPECT_EQ(c.kind, Case::Range) << e.what();
		} catch (const std::runtime_error& e) {
			EXPECT_EQ(c.kind, Case::Runtime) << e.what();
		}
		// The entry is read a second time for its text, so the size check below covers both
		// attempts.
		if (!c.text.empty()) {
			try {
				i.from_json(c.entry);
			} catch (const std::exception& e) {
				EXPECT_EQ(c.text, e.what());
			}
		}
		EXPECT_EQ(i.size(), 1u);
	}
	// HALCON's refusal is reported with its text.
	Iconic i;
	try {
		i.from_json(json::array({rle({0}, {5}, {1})}));
	} catch (const BadJSON& e) {
		// rfind() from position 0 matches only at the very start, so this tests for a prefix. That
		// the entry is refused at all is settled by the case "halcon" above.
		EXPECT_EQ(std::string(e.what()).rfind("HException: ", 0), 0u) << e.what();
	}
}

TEST(Iconic, EmptyInImageLooksOnlyInsideTheImage)
{
	ipsm_acq_config_v100 config{};
	config.imageWidth = 1280;
	config.imageHeight = 1024;
	// The region has pixels, but its columns 2000 to 2100 lie beyond the width of 1280. It counts
	// as empty only when there is an image size to clip it to.
	Iconic outside(region_of({{10, 2000, 2100}}));
	EXPECT_TRUE(outside.empty_in_image(&config));
	EXPECT_FALSE(outside.empty_in_image(nullptr));
	config.imageHeight = 0; // no clipping without a full size
	EXPECT_FALSE(outside.empty_in_image(&config));
	config.imageHeight = 1024;

	EXPECT_TRUE(Iconic().empty_in_image(&config));
	Iconic two;
	// The last column of the image is 1279, so the second region has exactly one pixel inside. One
	// such object is enough to make the whole list not empty.
	two.insert_object(region_of({{5, 3000, 3001}}).ConcatObj(region_of({{5, 1279, 1300}})));
	EXPECT_FALSE(two.empty_in_image(&config));
	Iconic contour;
	contour.insert_object(square_contour(-20, -20, -10, -10));
	EXPECT_TRUE(contour.empty_in_image(&config));
	EXPECT_FALSE(contour.empty_in_image(nullptr));
}

TEST(Iconic, TextFormListsObjectsOnlyWithDetails)
{
	EXPECT_EQ(text_of(Iconic()), "#{Iconic -}");
	Iconic i;
	i.insert_object(region_of({{3, 1, 4}}).ConcatObj(region_of({{0, 0, 0}})));
	i.insert_object(square_contour(0, 0, 1, 1));
	EXPECT_EQ(text_of(i), "#{Iconic - with 2 objects: []}");
	i.details = true;
	// The coordinates are read back and formatted by HALCON itself, so the expected text does not
	// depend on how HALCON prints reals.
	HTuple r, c;
	HXLDCont(i.objects()[1]).GetContourXld(&r, &c);
	// The comma separates objects within an entry; nothing stands between the region entry and the
	// contour entry that follows it.
	EXPECT_EQ(text_of(i), std::string("#{Iconic - with 2 objects: [") +
				      "#HRegion{x1:[1] x2:[4] y:[3]}, #HRegion{x1:[0] x2:[0] y:[0]}" +
				      "#HXLDCont{x:" + c.ToString().Text() + " y:" + r.ToString().Text() +
				      "}]}");
}

TEST(Iconic, RegionsOfEntries)
{
	Iconic i;
	i.insert_object(square_contour(0, 0, 4, 4));
	const Runs filled = runs_of(i.region(0, "filled"));
	const Runs margin = runs_of(i.region(0, "margin"));
	EXPECT_EQ(filled.size(), 5u);
	EXPECT_EQ(filled.front(), (std::array<Hlong, 3>{0, 0, 4}));
	EXPECT_NE(margin, filled);
	// The contour runs from 0 to 4 and covers 5 x 5 = 25 pixels when filled. Without the 3 x 3
	// inside, 16 remain.
	EXPECT_EQ(HRegion(i.region(0, "margin")).Area()[0].L(), 16); // the outline only

	try {
		i.region(3, "filled");
		ADD_FAILURE();
	} catch (const std::out_of_range& e) {
		EXPECT_STREQ(e.what(), "vector::_M_range_check: __n (which is 3) >= this->size() (which is 1)");
	}
	EXPECT_THROW(i.region(0, "hollow"), std::logic_error);

	HImage image("byte", 4, 4);
	// The constructor takes an image, and the refusal comes only when a region is asked for.
	// insert_object() below refuses the image at once.
	Iconic with_image(image);
	EXPECT_THROW(with_image.region(0, "filled"), Iconic::UnknownIconic);
	try {
		Iconic().insert_object(image);
		ADD_FAILURE();
	} catch (const Iconic::UnknownIconic& e) {
		EXPECT_STREQ(e.what(), "don't know how to handle type image");
	}
	// Filled regions: one region per object, in entry order.
	i.insert_object(region_of({{9, 9, 9}}).ConcatObj(region_of({{8, 8, 8}})));
	// The contour gives one region and the two-region entry gives two, so 3 counts objects and not
	// the 2 entries.
	EXPECT_EQ(i.filled_regions().CountObj(), 3);
}

TEST(Iconic, XldWritersCountPointsAgainstALimit)
{
	HXLDCont c = square_contour(0, 0, 4, 4); // 5 points
	uint32_t counter = 0;
	// Points are counted even without a limit, and the counter runs on from call to call: 0 + 5
	// here, then 5 + 5 = 10.
	Iconic::cont2json(c, boost::none, &counter);
	EXPECT_EQ(counter, 5u);
	// Reaching the limit is allowed; only a total above it is refused.
	Iconic::cont2json(c, 10u, &counter);
	EXPECT_EQ(counter, 10u);
	try {
		Iconic::poly2json(c.GenPolygonsXld("ramer", 0.1), 12u, &counter);
		FAIL() << "no threshold";
	} catch (const Iconic::Threshold& t) {
		EXPECT_EQ(t.limit, 12u);
		// The polygon would bring the total to 10 + 5 = 15, over the limit of 12. The exception
		// carries that total, while the counter itself stays at 10.
		EXPECT_EQ(t.count, 15u);
	}
	EXPECT_EQ(counter, 10u);
	Iconic::cont2json(c, 1u, nullptr); // a limit without a counter checks nothing
	const json j = Iconic::cont2json(c);
	EXPECT_EQ(j["type"], "xld_cont");
	EXPECT_EQ(j["x"], json({0.0, 4.0, 4.0, 0.0, 0.0}));
	// Whole-numbered coordinates must stay reals in the JSON and not become integers.
	EXPECT_TRUE(j["x"][1].is_number_float());
}
