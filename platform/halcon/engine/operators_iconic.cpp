// Image and region operators over the image library's classes.
#include "operators.h"

namespace hdevengine_standin {

using namespace HalconCpp;

namespace {

// Adds image and region operators to the engine's operator table. Each entry holds a name, the
// names of its iconic inputs, iconic outputs, control inputs and control outputs, in that order,
// and a lambda that does the work. A lambda reads its inputs and stores its results by position,
// so the order of the declared names and the indices in its body have to change together.
// Operators that need a loop or checks of their own call a helper. Objects are counted from 1,
// tuple elements from 0.
HObject empty_object()
{
	HObject o;
	o.GenEmptyObj();
	return o;
}

// Per-region test of several shape features, as select_shape does with
// tuples of features: "and" keeps regions inside every range, "or" those
// inside any.
HRegion select_shape(const HRegion& regions, const HTuple& features, const std::string& operation,
		     const HTuple& min, const HTuple& max)
{
	const char* op = "select_shape";
	Hlong n = features.Length();
	// The loop below reads min[f] and max[f] for each feature, so the lengths have to agree first.
	// An empty feature list is refused because it tests nothing: "and" would keep every region and
	// "or" none.
	if (n == 0 || min.Length() != n || max.Length() != n)
		throw HException(op, "Features, Min and Max must have the same length", H_ERR_VALUE);
	if (operation != "and" && operation != "or")
		throw HException(op, "Operation must be \"and\" or \"or\"", H_ERR_VALUE);
	// With one feature a single library call filters the whole region tuple, and the loop is not
	// needed.
	if (n == 1)
		return regions.SelectShape(text_arg(op, "Features", features).c_str(), operation.c_str(),
					   real_arg(op, "Min", min[0]), real_arg(op, "Max", max[0]));
	HRegion out;
	out.GenEmptyObj();
	for (Hlong i = 1; i <= regions.CountObj(); i++) {
		HRegion one = regions.SelectObj(i);
		// Start from the value that leaves the fold unchanged: true for "and", false for "or".
		// With area 50 against 100..200 and width 10 against 5..20, the tests give false and true,
		// so "and" drops the region and "or" keeps it.
		bool keep = operation == "and";
		for (Hlong f = 0; f < n; f++) {
			// Filtering a tuple of one region leaves one object or none, so a count of 1 means the
			// feature lies in its range. The operation passed here is fixed, since the features
			// are combined on the next statement.
			bool inside = one.SelectShape(text_arg(op, "Features", features[f]).c_str(), "and",
						      real_arg(op, "Min", min[f]),
						      real_arg(op, "Max", max[f]))
					      .CountObj() == 1;
			keep = operation == "and" ? keep && inside : keep || inside;
		}
		if (keep)
			out = out.ConcatObj(one);
	}
	return out;
}

// Results follow the order of the index tuple, and a repeated index repeats the object: [3, 1, 3]
// gives the third, the first and the third again. An empty index gives an empty object tuple.
HObject select_obj(const HObject& objects, const HTuple& index)
{
	HObject out = empty_object();
	for (Hlong i = 0; i < index.Length(); i++)
		out = out.ConcatObj(objects.SelectObj(integer_arg("select_obj", "Index", index[i])));
	return out;
}

// Appends one entry per image, so the two tuples stay parallel and have to be empty on entry.
// Images of 640x480 and 320x240 give widths [640, 320] and heights [480, 240].
void image_size(const HImage& images, HTuple& width, HTuple& height)
{
	for (Hlong i = 1; i <= images.CountObj(); i++) {
		Hlong w, h;
		images.SelectObj(i).GetImageSize(&w, &h);
		width.Append(HTuple(w));
		height.Append(HTuple(h));
	}
}

} // namespace

void add_iconic_operators(std::vector<OperatorDef>& t)
{
	t.push_back({"gen_empty_obj", {}, {"EmptyObject"}, {}, {},
		     [](OperatorArgs& a) { a.iconic_out[0] = empty_object(); }});
	// Unlike gen_empty_obj, this gives one object, a region without pixels, so count_obj answers 1
	// for it and 0 for the other.
	t.push_back({"gen_empty_region", {}, {"EmptyRegion"}, {}, {}, [](OperatorArgs& a) {
			     HRegion r;
			     r.GenEmptyRegion();
			     a.iconic_out[0] = r;
		     }});
	t.push_back({"count_obj", {"Objects"}, {}, {}, {"Number"},
		     [](OperatorArgs& a) { a.control_out[0] = HTuple(a.iconic_in[0].CountObj()); }});
	t.push_back({"select_obj", {"Objects"}, {"ObjectSelected"}, {"Index"}, {}, [](OperatorArgs& a) {
			     a.iconic_out[0] = select_obj(a.iconic_in[0], a.control_in[0]);
		     }});
	t.push_back({"concat_obj", {"Objects1", "Objects2"}, {"ObjectsConcat"}, {}, {},
		     [](OperatorArgs& a) { a.iconic_out[0] = a.iconic_in[0].ConcatObj(a.iconic_in[1]); }});
	// The corners go to the library as whole tuples, not reduced to single numbers as
	// gen_image_const does with its sizes.
	t.push_back({"gen_rectangle1", {}, {"Rectangle"}, {"Row1", "Column1", "Row2", "Column2"}, {},
		     [](OperatorArgs& a) {
			     HRegion r;
			     r.GenRectangle1(a.control_in[0], a.control_in[1], a.control_in[2],
					     a.control_in[3]);
			     a.iconic_out[0] = r;
		     }});
	t.push_back({"gen_image_const", {}, {"Image"}, {"Type", "Width", "Height"}, {},
		     [](OperatorArgs& a) {
			     const char* op = "gen_image_const";
			     HImage i;
			     i.GenImageConst(text_arg(op, "Type", a.control_in[0]).c_str(),
					     integer_arg(op, "Width", a.control_in[1]),
					     integer_arg(op, "Height", a.control_in[2]));
			     a.iconic_out[0] = i;
		     }});
	t.push_back({"threshold", {"Image"}, {"Region"}, {"MinGray", "MaxGray"}, {},
		     [](OperatorArgs& a) {
			     a.iconic_out[0] = HImage(a.iconic_in[0]).Threshold(
				     real_arg("threshold", "MinGray", a.control_in[0]),
				     real_arg("threshold", "MaxGray", a.control_in[1]));
		     }});
	t.push_back({"connection", {"Region"}, {"ConnectedRegions"}, {}, {},
		     [](OperatorArgs& a) { a.iconic_out[0] = HRegion(a.iconic_in[0]).Connection(); }});
	t.push_back({"fill_up", {"Region"}, {"RegionFillUp"}, {}, {},
		     [](OperatorArgs& a) { a.iconic_out[0] = HRegion(a.iconic_in[0]).FillUp(); }});
	// Only Operation is reduced to one text. Features, Min and Max stay tuples, because the helper
	// pairs them up element by element.
	t.push_back({"select_shape", {"Regions"}, {"SelectedRegions"},
		     {"Features", "Operation", "Min", "Max"}, {}, [](OperatorArgs& a) {
			     a.iconic_out[0] = select_shape(
				     HRegion(a.iconic_in[0]), a.control_in[0],
				     text_arg("select_shape", "Operation", a.control_in[1]),
				     a.control_in[2], a.control_in[3]);
		     }});
	// The library returns the area and writes row and column through pointers, so one call fills
	// all three output slots.
	t.push_back({"area_center", {"Regions"}, {}, {}, {"Area", "Row", "Column"},
		     [](OperatorArgs& a) {
			     a.control_out[0] = HRegion(a.iconic_in[0])
							.AreaCenter(&a.control_out[1], &a.control_out[2]);
		     }});
	t.push_back({"smallest_rectangle1", {"Regions"}, {}, {}, {"Row1", "Column1", "Row2", "Column2"},
		     [](OperatorArgs& a) {
			     HRegion(a.iconic_in[0])
				     .SmallestRectangle1(&a.control_out[0], &a.control_out[1],
							 &a.control_out[2], &a.control_out[3]);
		     }});
	t.push_back({"union1", {"Region"}, {"RegionUnion"}, {}, {},
		     [](OperatorArgs& a) { a.iconic_out[0] = HRegion(a.iconic_in[0]).Union1(); }});
	t.push_back({"union2", {"Region1", "Region2"}, {"RegionUnion"}, {}, {}, [](OperatorArgs& a) {
			     a.iconic_out[0] = HRegion(a.iconic_in[0]).Union2(HRegion(a.iconic_in[1]));
		     }});
	t.push_back({"intersection", {"Region1", "Region2"}, {"RegionIntersection"}, {}, {},
		     [](OperatorArgs& a) {
			     a.iconic_out[0] =
				     HRegion(a.iconic_in[0]).Intersection(HRegion(a.iconic_in[1]));
		     }});
	// The order of the inputs matters here: the second region is taken away from the first.
	t.push_back({"difference", {"Region", "Sub"}, {"RegionDifference"}, {}, {},
		     [](OperatorArgs& a) {
			     a.iconic_out[0] = HRegion(a.iconic_in[0]).Difference(HRegion(a.iconic_in[1]));
		     }});
	t.push_back({"reduce_domain", {"Image", "Region"}, {"ImageReduced"}, {}, {},
		     [](OperatorArgs& a) {
			     a.iconic_out[0] = HImage(a.iconic_in[0]).ReduceDomain(HRegion(a.iconic_in[1]));
		     }});
	t.push_back({"get_domain", {"Image"}, {"Domain"}, {}, {},
		     [](OperatorArgs& a) { a.iconic_out[0] = HImage(a.iconic_in[0]).GetDomain(); }});
	// The regions are declared first, but the library method belongs to the image, so slot 1 is
	// the object called and slot 0 its argument. min_max_gray swaps them the same way.
	t.push_back({"intensity", {"Regions", "Image"}, {}, {}, {"Mean", "Deviation"},
		     [](OperatorArgs& a) {
			     a.control_out[0] = HImage(a.iconic_in[1])
							.Intensity(HRegion(a.iconic_in[0]), &a.control_out[1]);
		     }});
	t.push_back({"min_max_gray", {"Regions", "Image"}, {}, {"Percent"}, {"Min", "Max", "Range"},
		     [](OperatorArgs& a) {
			     HImage(a.iconic_in[1])
				     .MinMaxGray(HRegion(a.iconic_in[0]),
						 real_arg("min_max_gray", "Percent", a.control_in[0]),
						 &a.control_out[0], &a.control_out[1], &a.control_out[2]);
		     }});
	t.push_back({"get_image_size", {"Image"}, {}, {}, {"Width", "Height"}, [](OperatorArgs& a) {
			     image_size(HImage(a.iconic_in[0]), a.control_out[0], a.control_out[1]);
		     }});
	t.push_back({"get_grayval", {"Image"}, {}, {"Row", "Column"}, {"Grayval"}, [](OperatorArgs& a) {
			     a.control_out[0] =
				     HImage(a.iconic_in[0]).GetGrayval(a.control_in[0], a.control_in[1]);
		     }});
}

} // namespace hdevengine_standin
