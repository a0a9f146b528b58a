// Pixel-exact maps of a region's bands: mirroring columns or rows, and shifting every row
// sideways by an offset that depends on the row (a shear).
//
// Each map builds the new bands in one pass over the old ones (rle/regionbands.h), so its cost is
// that of the result, never a pass per pixel or a union per row. All coordinates are 64-bit; a
// region that reaches the int32 limits (unbounded) or a result outside int32 range is the
// internal error, raised before the region changes.
#pragma once

#include <cstdint>
#include <functional>

#include "rle/region.h"

namespace Image::RegionMaps {

// Column x becomes column w - 1 - x: every segment [x0, x1) becomes [w - x1, w - x0).
void MirrorColumns(Rgn::CRegion& region, int32_t w);
// Row y becomes row h - 1 - y.
void MirrorRows(Rgn::CRegion& region, int32_t h);

// Row y moves by offset(y) columns. `offset` must be monotonic in y (never rising or never
// falling), which lets rows of equal offset be found by bisection.
void ShiftRows(Rgn::CRegion& region, const std::function<int64_t(int64_t)>& offset);
// Column x moves by offset(x) rows, `offset` monotonic in x. The pieces of equal offset of every
// band's segments are shifted as rectangles and joined by one sweep (two transpositions around
// ShiftRows would cost two).
void ShiftColumns(Rgn::CRegion& region, const std::function<int64_t(int64_t)>& offset);

} // namespace Image::RegionMaps
