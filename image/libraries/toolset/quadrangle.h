// Quadrangles of photographed sheets: width-to-height estimates, convexity and area.
//
// Two corner orders are in use, and each function says which it takes:
//   - polygon order (a Tolvar::Geometry::CPolygon of four points): 0 top-left, 1 top-right,
//     2 bottom-right, 3 bottom-left, clockwise on the screen with y pointing down;
//   - aspect-ratio order (four separate points): topLeft, topRight, bottomLeft, bottomRight, so
//     that topLeft-bottomRight and topRight-bottomLeft are the diagonals, topLeft-topRight is the
//     width and topLeft-bottomLeft the height. A caller holding a polygon passes its points 0, 1,
//     3, 2.
// Coordinates may be any int32 values; the arithmetic is exact where the results are integers and
// in doubles elsewhere.
#pragma once

#include "Vtrl/geometry.h"
#include "tolvar/polygon.h"

// The plain estimate of width / height of the quadrangle (aspect-ratio order): the mean lengths of
// the two width sides and of the two height sides, each widened by twice the offset between the
// crossing of the diagonals and the mean of the corners (integer division toward zero) along its
// axis:
//   ((|tl tr| + |bl br|) / 2 + 2 |I.x - M.x|) / ((|tl bl| + |tr br|) / 2 + 2 |I.y - M.y|).
// Parallel diagonals (a degenerate quadrangle) raise the internal error of GetLinesIntersection:
// callers test the quadrangle first.
double EstimateQuadrangleAspectRatio(Vtrl::CPoint topLeft, Vtrl::CPoint topRight, Vtrl::CPoint bottomLeft,
                                     Vtrl::CPoint bottomRight);

// Width / height of the rectangle that the quadrangle (aspect-ratio order) shows when a pinhole
// camera whose principal point is the centre of an image of `imageSize` (width / 2, height / 2 in
// integer division) looks at it: the focal length follows from the two sides being perpendicular
// in space and is eliminated from the ratio. With `plain` set, and whenever the quadrangle is
// nearly a parallelogram (perspective strength below 0.001), degenerate, or gives no real focal
// length, the result is EstimateQuadrangleAspectRatio of the same corners (with its internal error
// for parallel diagonals).
//
// `perspectiveStrength`, when not null, receives |(k2 - 1)(k3 - 1)|, where k2 and k3 are the
// weights of topRight and bottomLeft in topLeft's projective combination of the other three
// corners: 0 for a parallelogram, growing with the perspective. It receives 0 when `plain` is set
// or the quadrangle is degenerate, since nothing was measured then.
double EstimateRectangleAspectRatio(Vtrl::CSize imageSize, Vtrl::CPoint topLeft, Vtrl::CPoint topRight,
                                    Vtrl::CPoint bottomLeft, Vtrl::CPoint bottomRight, bool plain,
                                    double* perspectiveStrength = nullptr);

// Whether the quadrangle (polygon order, at least four points; the first four are used) is
// strictly convex with the winding top-left, top-right, bottom-right, bottom-left in image
// coordinates: each diagonal has the other two corners strictly on its two sides. The same
// quadrangle listed counter-clockwise is not convex by this test, nor is one with two equal
// opposite corners or a corner on a diagonal. Callers rely on the single winding. Fewer than four
// points, and a polygon without a body, are the internal error.
bool IsQuadrangleConvex(const Tolvar::Geometry::CPolygon& quadrangle);

// The area of the polygon in square pixels by the shoelace sum, the same for either winding; for
// a self-crossing polygon the absolute value of the signed sum. Any number of points (0 to 2 give
// 0); a polygon without a body is the internal error.
double CalculateQuadrangleArea(const Tolvar::Geometry::CPolygon& polygon);
