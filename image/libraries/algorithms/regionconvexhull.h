// The border chains of a pixel region: its leftmost and rightmost pixel of every row, thinned for the hull builder.
//
// A convex hull of a region only depends on the extreme pixels of its rows. Of a vertical run of
// border pixels (one column, consecutive rows) only the two ends can be hull corners, so the chains
// keep just those ends. The rows of one band of the region are equal, so the chains are built band
// by band: the cost follows the number of bands, not the height of the region, and any coordinates
// work, negative ones included.
#pragma once

#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"

// Replaces `left` with the leftmost pixel of every row of `region` that holds pixels and `right`
// with the rightmost one, from the top row down, both thinned as SimplifyBorderChain thins a chain.
// The region is read through IsEmpty and GetBandBoundingRects. An empty region is the internal
// error.
void CalculateRegionConvexHull(const Image::IRegion& region, Vtrl::CArray<Vtrl::CPoint>& left,
                               Vtrl::CArray<Vtrl::CPoint>& right);

// `out` = `chain` (points ordered from the top row down) without the points inside a vertical run:
// a point is left out when its neighbours before and after lie in its column on the rows just above
// and just below it. The first and last points always stay. An empty chain is the internal error;
// `out` must not be `chain`.
void SimplifyBorderChain(const Vtrl::CArray<Vtrl::CPoint>& chain, Vtrl::CArray<Vtrl::CPoint>& out);
