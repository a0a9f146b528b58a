// Regions filled from closed integer polygons: by row-wise outline extremes or by scan conversion.
//
// The polygon is the vertex list p0 .. p(n-1); the last vertex joins the first. Both fills
// build one rectangle per row piece and set the region to their union. On an internal error
// the region is left unchanged.
#pragma once

#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "rle/region.h"

namespace Rgn {

// Vertex coordinates must lie in [INT32_MIN + 1, INT32_MAX - 2], so that the pixel edges of
// the fill and the empty row below it stay inside int32.

// Draws every edge as a 4-connected digital line and fills each row from its leftmost to its
// rightmost outline pixel. Exact for polygons that meet every row in one run (convex ones
// among them); concavities are filled row by row. Fewer than two vertices, a null vertex
// list or a vertex outside VertexRange is the internal error.
void SetPolygonOutline(CRegion& region, const Vtrl::CPoint* vertices, int count);
inline void SetPolygonOutline(CRegion& region, const Vtrl::CArray<Vtrl::CPoint>& vertices)
{
    SetPolygonOutline(region, vertices.begin(), vertices.GetSize());
}

// Scan conversion by the even-odd rule that includes every pixel the boundary passes
// through: each pixel whose unit square the boundary meets, plus the pixels inside. No vertex
// gives the empty region; vertices all on one row give their bounding box. A negative count,
// a null vertex list with a positive count or a vertex outside VertexRange is the internal
// error.
void SetPolygon(CRegion& region, const Vtrl::CPoint* vertices, int count);
inline void SetPolygon(CRegion& region, const Vtrl::CArray<Vtrl::CPoint>& vertices)
{
    SetPolygon(region, vertices.begin(), vertices.GetSize());
}

// SetPolygon, then the intersection with `clip` (right and bottom exclusive), at the cost of the
// rows and columns inside `clip` alone: a polygon reaching far outside it (the corners of a page
// mapped through a strong perspective) costs no more than one inside it. The vertex rules are
// SetPolygon's; an empty `clip` gives the empty region.
void SetPolygonInRect(CRegion& region, const Vtrl::CPoint* vertices, int count, const Vtrl::CRect& clip);

} // namespace Rgn
