/*
 * Converts texts, models and regions of interest to HALCON containers and rebuilds a region of
 * interest from them. The ROI functions share two paths: filled builds the outgoing vector, and
 * from_vector collects incoming objects, with read and from_object both leading into it.
 */
#include "halcon_forms.h"

#include <stdexcept>
#include <string>

using namespace HalconCpp;

HTuple strings_to_tuple(const std::string* texts, size_t n)
{
	HTuple tuple;
	for (size_t i = 0; i < n; ++i)
		tuple.Append(HTuple(halcon_form(texts[i])));
	return tuple;
}

HTuple halcon_form(const VFModels& v)
{
	HTuple handles;
	for (const auto& item : v.items)
		handles.Append(HTuple(static_cast<const HHandle&>(*item)));
	return handles;
}

HObjectVector HalconContainerTraits<ROI>::filled(const ROI& roi)
{
	HObjectVector regions(1);
	for (size_t i = 0; i < roi.size(); ++i)
		regions[Hlong(i)].O() = roi.region(i, "filled");
	return regions;
}

HObjectVector HalconContainerTraits<ROI>::completed(HObjectVector vector)
{
	HRegion empty;
	empty.GenEmptyRegion();
	// Assigning to index 0 extends the empty vector to one entry, which the loop below then also
	// visits.
	if (vector.Length() == 0)
		vector[0].O() = empty;
	for (Hlong i = 0; i < vector.Length(); ++i)
		if (vector[i].O().CountObj() == 0)
			vector[i].O() = empty;
	return vector;
}

HObjectVector HalconContainerTraits<ROI>::write(const ROI* rois, size_t count)
{
	if (count > 1)
		throw std::logic_error("a region-of-interest parameter exchanges one ROI, not " +
				       std::to_string(count));
	// For count 0 the result is a one-dimensional vector without entries; rois is not
	// dereferenced.
	return count ? filled(rois[0]) : HObjectVector(1);
}

size_t HalconContainerTraits<ROI>::read(ROI* rois, const HObjectVector& vector, size_t requested)
{
	if (requested > 1)
		throw std::logic_error("a region-of-interest parameter exchanges one ROI, not " +
				       std::to_string(requested));
	// With nothing requested, rois is left untouched.
	if (requested)
		rois[0] = from_vector(vector);
	return requested;
}

// Entries without objects add nothing: every collected object is a region,
// an XLD contour or an XLD polygon.
ROI HalconContainerTraits<ROI>::from_vector(const HObjectVector& vector)
{
	// The objects are gathered in an Iconic first because its region call turns contours and
	// polygons into filled regions. Skipped entries close up: if only entries 0 and 2 hold one
	// object each, they become entries 0 and 1 of the ROI.
	Iconic collected;
	for (Hlong i = 0; i < vector.Length(); ++i)
		if (vector[i].O().CountObj() > 0)
			collected.insert_object(vector[i].O());
	ROI roi;
	for (size_t i = 0; i < collected.size(); ++i)
		roi.insert_object(collected.region(i, "filled"));
	return roi;
}

ROI HalconContainerTraits<ROI>::from_object(const HObject& object)
{
	// Wraps the object as a one-entry vector, so an object without content yields an empty ROI.
	HObjectVector vector(1);
	vector[0].O() = object;
	return from_vector(vector);
}
