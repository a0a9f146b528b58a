// The region simplifier: a pixel region turned into a short closed outline polygon with straight
// sides and square corners, the raw material of the candidate receipt rectangles.
//
// The stages, in order: the outer boundary is traced pixel by pixel (8-connected, clockwise on the
// screen, from the leftmost pixel of the top row); the closed trace is reduced by Douglas-Peucker;
// the start vertex is dropped when it lies on a straight side; short edges that cut off a right
// angle are replaced by the corner itself; nearly straight vertices, then vertices enclosing little
// area, then nearly straight vertices again are removed. Free functions without state.
//
// Trace directions are numbered 0 to 7 with y growing downwards: 0 west, 1 north-west, 2 north,
// 3 north-east, 4 east, 5 south-east, 6 south, 7 south-west; increasing numbers turn clockwise on
// the screen.
#pragma once

#include <cstdint>

#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"

namespace Image {

// The outline polygon of `region` (not null) appended to `out` (which must be empty), closed
// implicitly: `toleranceInPixels` > 0 is the Douglas-Peucker distance, `angleThresholdDegrees` >= 0
// the turning angle below which a vertex counts as flat, `areaFraction` >= 0 the share of the
// region's area that small triangles may remove in total. The multiple receipts finder passes 1.0,
// 4.0 and 0.005. An empty region gives no point; a lone pixel (or a region whose start pixel has no
// 8-neighbour in it) gives that point twice. Broken requirements are the internal error.
void SimplifyRegionToPolygon(const IRegion* region, double toleranceInPixels, double angleThresholdDegrees,
                             double areaFraction, Vtrl::CArray<Vtrl::CPoint>& out);

// The boundary trace alone, appended to `out` (which must be empty): it starts at the leftmost
// pixel s of the region's top row and ends with s followed by the trace's second point again; a
// start pixel without a neighbour gives s alone. The search of each step tries the 8 directions
// once at most. The region must be a region of this library (internal error otherwise).
void TraceRegionOutline(const IRegion& region, Vtrl::CArray<Vtrl::CPoint>& out);

// Douglas-Peucker on points[first..last] (0 <= first <= last < size): appends to `out` the kept
// points strictly between first and last, in order (the ends themselves never). A point is kept
// when it is the farthest, and farther than `toleranceInPixels`, from the chord of the range it
// splits; the first of equal distances wins. The recursion is unrolled, so long traces need no
// deep stack.
void SimplifyPolylineDouglasPeucker(const Vtrl::CArray<Vtrl::CPoint>& points, double toleranceInPixels, int first,
                                    int last, Vtrl::CArray<Vtrl::CPoint>& out);

// The distance of `point` from the line through `linePoint1` and `linePoint2` (the cross product
// in 64-bit integers over the chord's length), or from linePoint1 when both line points coincide.
double GetPointToLineDistance(Vtrl::CPoint linePoint1, Vtrl::CPoint linePoint2, Vtrl::CPoint point);

// Replaces every edge shorter than 15 pixels whose neighbouring edges meet within 3 degrees of a
// right angle by the corner where those neighbours' lines cross. A polygon that would keep fewer
// than 3 vertices is left as it was (an octagon of short sides would lose them all).
void ReplaceChamferedCorners(Vtrl::CArray<Vtrl::CPoint>& points);

// While the polygon has 4 or more vertices, removes the vertex of the smallest turning angle below
// `angleThresholdDegrees` (the first of equal angles, visiting vertices 1, 2, ..., n - 1, 0).
void RemoveFlatVertices(Vtrl::CArray<Vtrl::CPoint>& points, double angleThresholdDegrees);

// While the polygon has 4 or more vertices and budget is left, removes the vertex whose triangle
// with its neighbours has the smallest area (half the cross product, rounded down) below
// `areaBudget`, and takes that area off the remaining budget; ties and visiting order as
// RemoveFlatVertices.
void RemoveSmallTriangles(Vtrl::CArray<Vtrl::CPoint>& points, int64_t areaBudget);

} // namespace Image
