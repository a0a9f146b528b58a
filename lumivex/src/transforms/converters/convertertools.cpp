// The clip limits, roundings, region access and size fields shared by the coordinate converters.
#include "transforms/converters/convertertools.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "imagemodel/region/regionimpl.h"
#include "tolvar/pixelgeometry.h"

namespace Image::ConverterTools {

int32_t RoundToInt32(double v)
{
    if (std::isnan(v)) {
        return IntMin;
    }
    // The upper bound first; both bounds are exact doubles.
    if (v > 2147483647.0) {
        v = 2147483647.0;
    }
    if (v < -2147483648.0) {
        v = -2147483648.0;
    }
    // Half away from zero: add or subtract one half and truncate. Both stay inside int32 range
    // after truncation: the extremes are whole numbers, and adding one half to 2147483647.0 gives
    // a value whose truncation is 2147483647.
    const double rounded = v > 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
    if (rounded > 2147483647.0) {
        return IntMax;
    }
    if (rounded < -2147483648.0) {
        return IntMin;
    }
    return static_cast<int32_t>(rounded);
}

void ClampPoint(Vtrl::CPoint& point, const Vtrl::CSize& size)
{
    const auto clamp = [](int32_t v, int32_t n) {
        if (v < 0) {
            v = 0;
        }
        const int64_t last = int64_t{n} - 1;
        if (v > last) {
            v = static_cast<int32_t>(last);
        }
        return v;
    };
    point.x = clamp(point.x, size.cx);
    point.y = clamp(point.y, size.cy);
}

void ClampPoint(CFPoint& point, const Vtrl::CSize& size)
{
    point.x = Tolvar::PixelGeometry::ClampCentred(point.x, size.cx);
    point.y = Tolvar::PixelGeometry::ClampCentred(point.y, size.cy);
}

Vtrl::CRect IntersectRects(const Vtrl::CRect& a, const Vtrl::CRect& b)
{
    const Vtrl::CRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                        std::min(a.bottom, b.bottom));
    return r.IsEmpty() ? Vtrl::CRect() : r;
}

void ClipRect(Vtrl::CRect& rect, const Vtrl::CSize& size)
{
    rect = IntersectRects(rect, Vtrl::CRect(0, 0, size.cx, size.cy));
}

void ClipRegion(IRegion& region, const Vtrl::CSize& size)
{
    region.IntersectRect(Vtrl::CRect(0, 0, size.cx, size.cy));
}

IRegion& RegionArgument(const Vtrl::CPtr<IRegion>& region, Vtrl::CSourceLocation where)
{
    if (region.IsNull()) {
        Vtrl::InternalError(where);
    }
    return *region.Get();
}

Rgn::CRegion& PixelsOf(IRegion& region)
{
    CRegionImpl* impl = dynamic_cast<CRegionImpl*>(&region);
    Vtrl::CheckInternal(impl != nullptr);
    return impl->GetRegion();
}

Vtrl::CPtr<IRegion> NewRegion(Rgn::CRegion&& pixels)
{
    return Vtrl::CPtr<IRegion>(static_cast<IRegion*>(new CRegionImpl(std::move(pixels))));
}

void OffsetRegion(IRegion& region, int64_t dx, int64_t dy)
{
    if (FitsInt32(dx) && FitsInt32(dy)) {
        region.Offset(static_cast<int32_t>(dx), static_cast<int32_t>(dy));
        return;
    }
    // Negating an int32 shift gives at most 2^31, one past the int32 range: such a move is made in
    // two steps that each stay in range when the result does (every coordinate must be negative).
    Vtrl::CheckInternal(dx >= IntMin && dx <= int64_t{IntMax} + 1 && dy >= IntMin && dy <= int64_t{IntMax} + 1);
    const int32_t dx1 = Saturate(dx);
    const int32_t dy1 = Saturate(dy);
    Rgn::CRegion moved(PixelsOf(region));
    moved.Offset(dx1, dy1);
    moved.Offset(static_cast<int32_t>(dx - dx1), static_cast<int32_t>(dy - dy1));
    PixelsOf(region) = std::move(moved);
}

void WriteSize(Vtrl::CArchive& archive, const Vtrl::CSize& size)
{
    Vtrl::CheckInternal(IsStorableSize(size));
    archive << size.cx << size.cy;
}

Vtrl::CSize ReadSize(Vtrl::CArchive& archive)
{
    Vtrl::CSize size;
    archive >> size.cx >> size.cy;
    if (!IsStorableSize(size)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    return size;
}

} // namespace Image::ConverterTools
