// What the coordinate converters share: the clip limits, checked integer arithmetic, the roundings
// and the size fields of their archives.
//
// The clip limits are those of Image/coordinatesconverter.h. Every integer result of a
// conversion is formed in 64 (or 128) bits and saturated to int32, so a value far outside the
// images converts to the nearest representable position instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

#include "Image/coordinatesconverter.h"
#include "Image/region.h"
#include "Vtrl/archive.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "rle/region.h"
#include "tolvar/geometry.h"

namespace Image::ConverterTools {

__extension__ typedef __int128 TWide;

inline constexpr int32_t IntMin = std::numeric_limits<int32_t>::min();
inline constexpr int32_t IntMax = std::numeric_limits<int32_t>::max();

// v limited to the int32 range.
constexpr int32_t Saturate(int64_t v)
{
    return v < IntMin ? IntMin : v > IntMax ? IntMax : static_cast<int32_t>(v);
}
constexpr int32_t Saturate(TWide v)
{
    return v < IntMin ? IntMin : v > IntMax ? IntMax : static_cast<int32_t>(v);
}
constexpr bool FitsInt32(int64_t v)
{
    return v >= IntMin && v <= IntMax;
}

// v / d (d > 0) rounded half away from zero, with d / 2 itself an integer division: (v + d / 2) / d
// for v > 0, (v - d / 2) / d otherwise, each division truncating.
constexpr int64_t DivideRoundHalfAway(int64_t v, int64_t d)
{
    return v > 0 ? (v + d / 2) / d : (v - d / 2) / d;
}

// The double v rounded half away from zero and limited to the int32 range. An infinite value gives
// the bound on its side; NaN (a point mapped through a zero denominator) gives INT32_MIN, so that
// every input has one defined result.
int32_t RoundToInt32(double v);

// --- Clip limits ---------------------------------------------------------------------------------

// x into [0, w - 1], y into [0, h - 1]; each lower bound first.
void ClampPoint(Vtrl::CPoint& point, const Vtrl::CSize& size);
// x into [-0.5, w - 0.50000000000001], y likewise; NaN gives the lower bound.
void ClampPoint(CFPoint& point, const Vtrl::CSize& size);
// The rectangle becomes its intersection with (0, 0, w, h), or (0, 0, 0, 0) when that is empty.
void ClipRect(Vtrl::CRect& rect, const Vtrl::CSize& size);
// The intersection of two rectangles, or (0, 0, 0, 0) when it is empty.
Vtrl::CRect IntersectRects(const Vtrl::CRect& a, const Vtrl::CRect& b);
// Keeps the region's pixels inside (0, 0, w, h).
void ClipRegion(IRegion& region, const Vtrl::CSize& size);

// --- Regions -------------------------------------------------------------------------------------

// The region the caller's pointer holds; a null pointer is the internal error, reported at `where`.
IRegion& RegionArgument(const Vtrl::CPtr<IRegion>& region,
                        Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current());
// The pixel set of a region object made by this library (internal error for another one).
Rgn::CRegion& PixelsOf(IRegion& region);
// A new region object holding `pixels` (moved in).
Vtrl::CPtr<IRegion> NewRegion(Rgn::CRegion&& pixels);
// Moves every pixel by (dx, dy), given in 64 bits; a result outside int32 range is the internal
// error, raised before the region changes.
void OffsetRegion(IRegion& region, int64_t dx, int64_t dy);

// --- Archives ------------------------------------------------------------------------------------

// The largest width or height a stored converter may have: far beyond any page image, and small
// enough that every clipped conversion stays inside the int32 range the region algebra needs
// (a region cannot hold the last row of an image 2^31 - 1 high, whose end is the sentinel row).
inline constexpr int32_t MaxStoredSide = int32_t{1} << 30;

// Whether both components lie in 1 .. MaxStoredSide.
constexpr bool IsStorableSize(const Vtrl::CSize& size)
{
    return size.cx >= 1 && size.cx <= MaxStoredSide && size.cy >= 1 && size.cy <= MaxStoredSide;
}

// A size as two int32, cx then cy, each in 1 .. MaxStoredSide: storing anything else is the
// internal error, loading it ERR_BAD_ARCHIVE with the archive's name.
void WriteSize(Vtrl::CArchive& archive, const Vtrl::CSize& size);
Vtrl::CSize ReadSize(Vtrl::CArchive& archive);

// A converter's source and target sizes side by side, for the forward and backward directions.
struct CDirection {
    Vtrl::CSize from;
    Vtrl::CSize to;
};

} // namespace Image::ConverterTools
