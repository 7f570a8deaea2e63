// Geometry on point lists: polygon fill, line rasterisation and Ramer
// reduction. Points are (row, column) pairs in pixel-centre coordinates.
#ifndef HALCON_STANDIN_RASTER_H
#define HALCON_STANDIN_RASTER_H

#include <cstddef>
#include <vector>

#include "runs.h"

namespace HalconCpp::detail {

struct Point {
	double row, col;
};

// Pixels whose centre lies inside the closed polygon (even-odd rule),
// united with the pixels of its outline: an axis-aligned polygon through
// pixel centres gives exactly the pixels it encloses, border included.
Runs fill_polygon(const std::vector<Point>& pts, const char* proc);
// Pixels on the segments between consecutive points (closing the polygon
// when closed is set), each sample rounded to the nearest pixel.
Runs outline(const std::vector<Point>& pts, bool closed, const char* proc);
// Ramer-Douglas-Peucker: the points kept (first and last always).
std::vector<Point> ramer(const std::vector<Point>& pts, double tolerance);

} // namespace HalconCpp::detail

#endif
