// Typed object tuples: HImage (byte images, 1 or 3 channels, with a
// domain), HRegion (run-length encoded), HXLDCont and HXLDPoly.
#ifndef HALCONCPP_HICONIC_H
#define HALCONCPP_HICONIC_H

#include "halconcpp/HObject.h"

namespace HalconCpp {

class HRegion;
class HXLDCont;
class HXLDPoly;

// Called with the pixel pointer when an externally wrapped image is released.
typedef void (*HImageClearProc)(void*);

class HImage : public HObject {
public:
	HImage() = default;
	// Takes the objects of o; anything but images throws H_ERR_TYPE.
	HImage(const HObject& o);
	// Constant image of zeros.
	HImage(const char* type, Hlong width, Hlong height);

	void GenImageConst(const char* type, Hlong width, Hlong height);
	// One channel of type "byte", the pixels copied.
	void GenImage1(const char* type, Hlong width, Hlong height, const void* pixels);
	// One channel over the caller's memory, neither copied nor owned; clear
	// (if given) is called with the pointer when the image is released.
	void GenImage1Extern(const char* type, Hlong width, Hlong height,
			     const void* pixels, HImageClearProc clear = nullptr);
	// The same with the pointers passed as integers (0: no clear procedure).
	void GenImage1Extern(const char* type, Hlong width, Hlong height,
			     Hlong pixel_pointer, Hlong clear_proc);
	// Three channels (red, green, blue), copied.
	void GenImage3(const char* type, Hlong width, Hlong height,
		       const void* red, const void* green, const void* blue);

	// The image must be exactly one object; H_ERR_COUNT otherwise.
	void* GetImagePointer1(HString* type, Hlong* width, Hlong* height) const;
	void GetImagePointer3(void** red, void** green, void** blue, HString* type,
			      Hlong* width, Hlong* height) const;
	void GetImageSize(Hlong* width, Hlong* height) const;
	Hlong CountChannels() const;

	HImage SelectObj(Hlong index) const { return HImage(HObject::SelectObj(index)); }
	HImage ConcatObj(const HImage& o) const { return HImage(HObject::ConcatObj(o)); }

	HSerializedItem SerializeImage() const;
	void DeserializeImage(const HSerializedItem& item);

	// Domain: the pixels operators look at (the full rectangle at first).
	HRegion GetDomain() const;
	// Same pixels, domain cut to region (the union of its regions).
	HImage ReduceDomain(const HRegion& region) const;

	// Pixels of the domain with min <= grey <= max, one region per image.
	HRegion Threshold(double min, double max) const;
	// Mean and standard deviation of the grey values per region (inside
	// the domain and the image); 0 and 0 for a region without pixels.
	HTuple Intensity(const HRegion& regions, HTuple* deviation) const;
	double Intensity(const HRegion& regions, double* deviation) const;
	// Minimum, maximum and range per region; percent (0..50) of the pixels
	// at each end of the histogram are left out.
	void MinMaxGray(const HRegion& regions, double percent, HTuple* min,
			HTuple* max, HTuple* range) const;
	void MinMaxGray(const HRegion& regions, double percent, double* min,
			double* max, double* range) const;
	// Grey values of channel 1 at the given pixels; outside the image
	// throws H_ERR_VALUE.
	HTuple GetGrayval(const HTuple& rows, const HTuple& columns) const;
};

class HRegion : public HObject {
public:
	HRegion() = default;
	HRegion(const HObject& o);
	HRegion(double row1, double column1, double row2, double column2);

	void GenEmptyRegion();
	// One rectangle per set of corners; rows and columns rounded, a corner 2
	// before corner 1 gives an empty region.
	void GenRectangle1(double row1, double column1, double row2, double column2);
	void GenRectangle1(const HTuple& row1, const HTuple& column1,
			   const HTuple& row2, const HTuple& column2);
	// Runs may overlap and come in any order; column_end < column_begin
	// throws H_ERR_VALUE.
	void GenRegionRuns(const HTuple& row, const HTuple& column_begin,
			   const HTuple& column_end);
	void GenRegionPoints(const HTuple& rows, const HTuple& columns);

	// Readers of exactly one region (H_ERR_COUNT otherwise).
	void GetRegionRuns(HTuple* row, HTuple* column_begin, HTuple* column_end) const;
	void GetRegionPoints(HTuple* rows, HTuple* columns) const;
	// Outer border (pixel centres) of the region's first connected part,
	// reduced with the Ramer algorithm to tolerance; the first point is
	// repeated at the end.
	void GetRegionPolygon(double tolerance, HTuple* rows, HTuple* columns) const;

	HRegion SelectObj(Hlong index) const { return HRegion(HObject::SelectObj(index)); }
	HRegion ConcatObj(const HRegion& o) const { return HRegion(HObject::ConcatObj(o)); }

	// Set operations. Union1: all regions into one. Union2, Intersection,
	// Difference: each region of this with the union of all regions of
	// other, giving as many regions as this holds.
	HRegion Union1() const;
	HRegion Union2(const HRegion& other) const;
	HRegion Intersection(const HRegion& other) const;
	HRegion Difference(const HRegion& other) const;
	// Connected parts of the union of all regions, ordered by their first
	// run; 8-connected by default (SetSystem "neighborhood" 4 or 8).
	HRegion Connection() const;
	// Connection plus the holes of the union: background parts that do not
	// reach the outside, connected with the opposite neighbourhood.
	HRegion ConnectAndHoles(HRegion* holes) const;
	HRegion FillUp() const;

	HTuple Area() const;
	HTuple AreaCenter(HTuple* row, HTuple* column) const;
	Hlong AreaCenter(double* row, double* column) const;
	// Regions whose feature lies in [min, max]; features "area", "row",
	// "column", "width", "height".
	HRegion SelectShape(const char* feature, const char* operation, double min,
			    double max) const;
	// Smallest enclosing rectangle per region (0, 0, -1, -1 when empty).
	void SmallestRectangle1(HTuple* row1, HTuple* column1, HTuple* row2,
				HTuple* column2) const;

	HSerializedItem SerializeRegion() const;
	void DeserializeRegion(const HSerializedItem& item);
	void ReadRegion(const char* file);
	void WriteRegion(const char* file) const;
};

class HXLDCont : public HObject {
public:
	HXLDCont() = default;
	HXLDCont(const HObject& o);
	// Contour through the points (rows, columns).
	HXLDCont(const HTuple& rows, const HTuple& columns);

	void GenContourPolygonXld(const HTuple& rows, const HTuple& columns);
	void GetContourXld(HTuple* rows, HTuple* columns) const;
	// Type "ramer": polygon approximation within tolerance alpha.
	HXLDPoly GenPolygonsXld(const char* type, double alpha) const;
	// "filled": the closed contour's area with its border; "margin": the
	// pixels on the (closed) contour line.
	HRegion GenRegionContourXld(const char* mode) const;

	HXLDCont SelectObj(Hlong index) const { return HXLDCont(HObject::SelectObj(index)); }
	HXLDCont ConcatObj(const HXLDCont& o) const { return HXLDCont(HObject::ConcatObj(o)); }
};

class HXLDPoly : public HObject {
public:
	HXLDPoly() = default;
	HXLDPoly(const HObject& o);

	// Points plus, per point, the length of and the angle (radians,
	// counter-clockwise with rows pointing down) of the segment to the next
	// point; the last point has length 0 and angle 0.
	void GetPolygonXld(HTuple* rows, HTuple* columns, HTuple* length, HTuple* phi) const;
	HRegion GenRegionPolygonXld(const char* mode) const;

	HXLDPoly SelectObj(Hlong index) const { return HXLDPoly(HObject::SelectObj(index)); }
	HXLDPoly ConcatObj(const HXLDPoly& o) const { return HXLDPoly(HObject::ConcatObj(o)); }
};

} // namespace HalconCpp

#endif
