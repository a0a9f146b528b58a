// Integer plane geometry of lines and segments: line intersections, angles, segment crossings.
//
// Points are image points: x to the right, y downwards. Every function is exact for every int32
// coordinate: differences are taken in 64 bits and products that could leave 64 bits (a
// difference of two int32 values has 33 bits) in 128 bits, so lines extrapolated far outside an
// image still give the right answer. Doubles become integers with halves rounded away from zero
// (RoundHalfAwayFromZero).
#pragma once

#include <cstdint>

#include "Vtrl/geometry.h"

// v rounded to an integer with halves away from zero (v + 0.5 for v > 0, v - 0.5 otherwise, then
// truncated toward zero), limited to the int32 range; NaN gives 0.
int32_t RoundHalfAwayFromZero(double v);

// The intersection of the line through p1 and p2 with the line through p3 and p4, rounded half
// away from zero and limited to the int32 range (nearly parallel lines may meet far away).
// Parallel lines, and a line whose two points coincide, raise the internal error.
Vtrl::CPoint GetLinesIntersection(Vtrl::CPoint p1, Vtrl::CPoint p2, Vtrl::CPoint p3, Vtrl::CPoint p4);
// The same intersection for callers that must go on when there is none to store: false when the
// lines are parallel, a line's two points coincide, or a rounded coordinate of the crossing lies
// outside the int32 range (`crossing` is then unchanged).
bool FindLinesIntersection(Vtrl::CPoint p1, Vtrl::CPoint p2, Vtrl::CPoint p3, Vtrl::CPoint p4, Vtrl::CPoint& crossing);

// The angle at `vertex` between the rays to `a` and to `b`, in radians, 0..pi exclusive of pi:
// a straight angle (rays in opposite directions) gives 0, as do equal directions and a ray of
// length 0 (a or b equal to the vertex).
double GetAngleAtVertex(Vtrl::CPoint vertex, Vtrl::CPoint a, Vtrl::CPoint b);

// The angle between the vectors p0 -> p1 and q0 -> q1 in degrees, 0..180; opposite vectors give
// 180. A vector of length 0 gives 0.
double GetAngleBetweenSegments(Vtrl::CPoint p0, Vtrl::CPoint p1, Vtrl::CPoint q0, Vtrl::CPoint q1);

// Whether the closed segments a-b and c-d cross. A cross product of 0 (a point on the other
// segment's line) counts as negative, so an end point touching the other segment counts as a
// crossing only when the other end lies on the positive side, and collinear segments never cross.
// Callers rely on this convention.
bool DoSegmentsIntersect(Vtrl::CPoint a, Vtrl::CPoint b, Vtrl::CPoint c, Vtrl::CPoint d);
